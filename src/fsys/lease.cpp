#include "fsys/lease.h"

#include <fcntl.h>

#include <time.h>

#include <cerrno>
#include <cstdio>

#include "fsys/faults.h"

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
  if (FaultAt(Step::kLease) != 0) return Lease::kUnknown;
  if (fcntl(fd, F_SETLEASE, type) == 0) return Lease::kGranted;
  return errno == EAGAIN ? Lease::kRefused : Lease::kUnknown;
}

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

double LeaseBreakSeconds() {
  double seconds = 45;
  if (FILE* f = fopen("/proc/sys/fs/lease-break-time", "re")) {
    if (fscanf(f, "%lf", &seconds) != 1) seconds = 45;
    fclose(f);
  }
  return seconds < 4 ? 5 : seconds + 1;
}

Wait::Wait(double seconds) : deadline_(now() + seconds) {}

bool Wait::Over() const {
  return now() >= deadline_;
}

bool Wait::Pause() {
  if (Over()) return false;
  timespec t{0, 10 * 1000 * 1000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
  return true;
}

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
  // A lease being broken reports the type it is to become.
  return state_ == Lease::kGranted && fcntl(fd_, F_GETLEASE) != type_;
}

}  // namespace fsys
