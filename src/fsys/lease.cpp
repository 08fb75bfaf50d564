#include "fsys/lease.h"

#include <fcntl.h>

#include <cerrno>

namespace fsys {
namespace {

// Should a process open the file while a lease is held, the kernel signals
// the holder: the signal is ignored meanwhile, and the opener waits only
// until the lease is given back.
struct sigaction ignoreSigio() {
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGIO, &ignore, &old);
  return old;
}

Lease takeLease(int fd, int type) {
  if (fcntl(fd, F_SETLEASE, type) == 0) return Lease::kGranted;
  return errno == EAGAIN ? Lease::kRefused : Lease::kUnknown;
}

}  // namespace

Lease TryLease(int fd, int type) {
  struct sigaction old = ignoreSigio();
  Lease lease = takeLease(fd, type);
  if (lease == Lease::kGranted) (void)fcntl(fd, F_SETLEASE, F_UNLCK);
  sigaction(SIGIO, &old, nullptr);
  return lease;
}

HeldLease::HeldLease(int fd, int type)
    : fd_(fd), type_(type), state_(Lease::kUnknown), old_sigio_(ignoreSigio()) {
  state_ = takeLease(fd_, type_);
}

HeldLease::~HeldLease() {
  if (state_ == Lease::kGranted) (void)fcntl(fd_, F_SETLEASE, F_UNLCK);
  sigaction(SIGIO, &old_sigio_, nullptr);
}

bool HeldLease::Contended() const {
  if (state_ == Lease::kRefused) return true;
  // A lease being broken reports the type it is to become.
  return state_ == Lease::kGranted && fcntl(fd_, F_GETLEASE) != type_;
}

}  // namespace fsys
