#pragma once

#include <signal.h>

#include <initializer_list>

// Holding off the signals that would end the process mid-write.
namespace fsys {

// While alive, holds off the signals that would end the process (hang-up,
// interrupt, quit, terminate) or stop it (Ctrl-Z, output from the
// background), so that a file being written is finished or removed first
// and never stays half written while the process is stopped; they arrive
// once the guard is gone. Under a file size limit a write fails instead of
// ending the process.
class SignalGuard {
 public:
  SignalGuard() {
    sigset_t stop;
    sigemptyset(&stop);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTOU}) sigaddset(&stop, sig);
    sigprocmask(SIG_BLOCK, &stop, &old_mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_xfsz_);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
  ~SignalGuard() {
    sigaction(SIGXFSZ, &old_xfsz_, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  sigset_t old_mask_;
  struct sigaction old_xfsz_;
};

}  // namespace fsys
