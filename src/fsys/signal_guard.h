#pragma once

#include <signal.h>

// Holding off the signals that would end the process mid-write.
namespace fsys {

// While alive, holds off the signals that would end the process (hang-up,
// interrupt, quit, terminate) or stop it (Ctrl-Z, output from the
// background), so that a file being written is finished or removed first
// and never stays half written while the process is stopped; they arrive
// once the guard is gone. Under a file size limit a write
// fails instead of ending the process.
class SignalGuard {
 public:
  SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
  ~SignalGuard();

 private:
  sigset_t old_mask_;
  struct sigaction old_xfsz_;
};

}  // namespace fsys
