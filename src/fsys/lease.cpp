#include "fsys/lease.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

namespace fsys {

Lease TryLease(int fd, int type) {
  // Should a process open the file in the instant the lease is held, the
  // kernel signals the holder: the signal is ignored meanwhile, and the
  // opener waits only until the lease is given back.
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGIO, &ignore, &old);
  Lease lease = Lease::kGranted;
  if (fcntl(fd, F_SETLEASE, type) != 0) {
    lease = errno == EAGAIN ? Lease::kRefused : Lease::kUnknown;
  } else {
    (void)fcntl(fd, F_SETLEASE, F_UNLCK);
  }
  sigaction(SIGIO, &old, nullptr);
  return lease;
}

}  // namespace fsys
