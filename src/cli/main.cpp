#include <signal.h>

#include <string_view>

#include "cli/commands.h"
#include "io/io.h"
#include "text/text.h"

namespace cli {
namespace {

constexpr std::string_view kUsage =
    "Usage: harbor-bell <command>\n"
    "Commands:\n"
    "  send [--title T] [--body B] [--event stop|idle|tool]\n"
    "  hook cursor stop|tool\n"
    "  hook claude stop|idle\n"
    "  install [--all] [--force]\n"
    "  uninstall\n"
    "  test\n"
    "  doctor\n"
    "  --version\n";

void printUsage() {
  (void)io::Stderr().Write(kUsage);
}

Outcome printHelp(const Args&) {
  printUsage();
  return {};
}

// The project's version, which the build passes in. A script reads it, so a
// failed write is reported rather than ignored.
Outcome printVersion(const Args&) {
  return io::Stdout().Write("harbor-bell " HARBOR_BELL_VERSION "\n");
}

struct Command {
  std::string_view word;
  Outcome (*handler)(const Args& args);
};

const Command kCommands[] = {
    {"send", cmdSend},
    {"hook", [](const Args& args) -> Outcome { return cmdHook(args); }},
    {"install", cmdInstall},
    {"uninstall", cmdUninstall},
    {"test", [](const Args&) -> Outcome { return cmdTest(); }},
    {"doctor", [](const Args&) -> Outcome { return cmdDoctor(); }},
    {"help", printHelp},
    {"-h", printHelp},
    {"--help", printHelp},
    {"--version", printVersion},
};

Outcome run(std::string_view cmd, const Args& args) {
  for (const Command& command : kCommands) {
    if (command.word == cmd) return command.handler(args);
  }
  printUsage();
  return error::Error("unknown command " + text::Quote(cmd));
}

}  // namespace
}  // namespace cli

int main(int argc, char** argv) {
  // An output whose reader has gone makes the write fail instead of ending
  // the process: a notification's failed write is reported, the doctor
  // report's and the error line's are ignored.
  signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    cli::printUsage();
    return 1;
  }
  cli::Outcome outcome = cli::run(argv[1], cli::Args(argv + 2, argv + argc));
  if (outcome.err) {
    (void)io::Stderr().Write("harbor-bell: " + outcome.err.message() + "\n");
    return 1;
  }
  return outcome.status;
}
