/*
 * Blocks the stopping signals and ignores SIGXFSZ; the destructor restores the action first and
 * the mask last, using what the constructor saved, so guards can nest.
 */
#include "fsys/signal_guard.h"

#include <initializer_list>

namespace fsys {

SignalGuard::SignalGuard() {
  sigset_t stop;
  sigemptyset(&stop);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTOU}) sigaddset(&stop, sig);
  sigprocmask(SIG_BLOCK, &stop, &old_mask_);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_xfsz_);
}

SignalGuard::~SignalGuard() {
  sigaction(SIGXFSZ, &old_xfsz_, nullptr);
  sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace fsys
