#include "fsys/signal_guard.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "test_support.h"

namespace fsys {
namespace {

volatile sig_atomic_t arrived = 0;

void note(int sig) {
  arrived = sig;
}

// Each signal that would end or stop the process mid-write waits until the
// guard is gone, and arrives then.
TEST(SignalGuardTest, HoldsOffEndingAndStoppingSignalsUntilItIsGone) {
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTOU}) {
    SCOPED_TRACE(sig);
    std::string result = harness::InChild([sig] {
      struct sigaction on {};
      on.sa_handler = note;
      sigaction(sig, &on, nullptr);
      std::string seen;
      {
        SignalGuard guard;
        raise(sig);
        seen += arrived ? "during " : "held ";
      }
      seen += arrived == sig ? "arrived" : "lost";
      return seen;
    });
    EXPECT_EQ(result, "held arrived");
  }
}

}  // namespace
}  // namespace fsys
