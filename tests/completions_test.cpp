// The shell completions, driven through each shell's own completion
// machinery: bash calls the function that `complete -p` names with
// COMP_WORDS and COMP_CWORD set, zsh completes a typed line with a Tab in an
// interactive shell on a pseudo-terminal (zpty) after compinit, and fish
// answers `complete -C`. Each case compares the whole list of candidates.
// A shell that is not installed fails its cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "proc/proc.h"
#include "run_binary.h"

namespace {

using Candidates = std::vector<std::string>;

struct CompletionCase {
  const char* line;  // what is typed before Tab; a trailing blank starts an empty word
  Candidates expected;
  // fish offers flags only once a word starts with "-", where bash and zsh
  // also offer them for an empty word.
  std::optional<Candidates> fish = std::nullopt;
};

void PrintTo(const CompletionCase& c, std::ostream* os) {
  *os << '"' << c.line << '"';
}

const Candidates kCommands = {"doctor", "help", "hook", "install", "send", "test", "uninstall"};
const Candidates kSendFlags = {"--body", "--event", "--help", "--title"};
const Candidates kInstallFlags = {"--all", "--force", "--help"};

const CompletionCase kCases[] = {
    {"harbor-bell ", kCommands},
    {"harbor-bell s", {"send"}},
    {"harbor-bell u", {"uninstall"}},
    {"harbor-bell i", {"install"}},
    {"harbor-bell -", {"--help", "--version", "-h"}},
    {"harbor-bell --", {"--help", "--version"}},
    {"harbor-bell --v", {"--version"}},
    {"harbor-bell --version ", {}},
    {"harbor-bell --help ", {}},
    {"harbor-bell -h ", {}},
    {"harbor-bell send ", kSendFlags, Candidates{}},
    {"harbor-bell send -", kSendFlags},
    {"harbor-bell send --", kSendFlags},
    // Two letters, as fish 4 also offers the flags that hold the typed
    // letters in order ("--e" would bring "--help" and "--title" with it).
    {"harbor-bell send --ev", {"--event"}},
    {"harbor-bell send --event ", {"idle", "stop", "tool"}},
    {"harbor-bell send --event i", {"idle"}},
    {"harbor-bell send --title ", {}},
    {"harbor-bell send --body ", {}},
    {"harbor-bell send --title x --", kSendFlags},
    {"harbor-bell send --event idle --", kSendFlags},
    {"harbor-bell install ", kInstallFlags, Candidates{}},
    {"harbor-bell install -", kInstallFlags},
    {"harbor-bell install --f", {"--force"}},
    {"harbor-bell install --all --", kInstallFlags},
    {"harbor-bell uninstall ", {"--help"}, Candidates{}},
    {"harbor-bell uninstall -", {"--help"}},
    {"harbor-bell hook ", {"claude", "cursor"}},
    {"harbor-bell hook cl", {"claude"}},
    {"harbor-bell hook -", {}},
    {"harbor-bell hook claude ", {"idle", "stop"}},
    {"harbor-bell hook cursor ", {"stop", "tool"}},
    {"harbor-bell hook cursor t", {"tool"}},
    {"harbor-bell hook Claude ", {}},
    {"harbor-bell hook claude stop ", {}},
    {"harbor-bell test ", {}},
    {"harbor-bell doctor ", {}},
    {"harbor-bell help ", {}},
};

// Sources the completion file, takes the function from `complete -p`, and
// calls it as bash would for the words given as arguments (the last is the
// word being completed).
const char kBashDriver[] = R"(source "$1" || exit 3
shift
spec=$(complete -p harbor-bell) || exit 4
fn=${spec#*-F }
fn=${fn%% *}
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
"$fn" harbor-bell "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
)";

// Starts an interactive zsh on a pseudo-terminal with the completion
// directory first on fpath and compinit run, and wraps compadd so that each
// call that adds matches also appends them to the capture file ($2). Tab is
// bound to a widget that completes and then prints a marker. Once the prompt
// shows, it types the line ($3) and a Tab, and waits for the marker before it
// types anything else, so no input is pending while zsh completes. The prompt
// and the marker are written so that their echo does not match what is
// awaited.
const char kZshDriver[] = R"zsh(zmodload zsh/zpty || exit 3
compdir=$1 capture=$2 line=$3
setup=(
  "PS1='R%(?..)EADY> '"
  "fpath=(${(q)compdir} \$fpath)"
  'autoload -Uz compinit'
  'compinit -u -D'
  "compadd() {
     if (( \${@[(I)-[OAD]*]} )); then builtin compadd \"\$@\"; return; fi
     local -a hits; builtin compadd -O hits \"\$@\"
     (( \$#hits )) && print -rl -- \$hits >>${(q)capture}
     builtin compadd \"\$@\"
   }"
  "hb-complete() { zle expand-or-complete; print -rn -- 'COMP''LETED' }"
  'zle -N hb-complete'
  "bindkey '^I' hb-complete"
)
zpty z zsh -f -i || exit 4
zpty -w z "${(j:; :)setup}"
zpty -r z out '*READY> ' || exit 5
zpty -w -n z "$line"$'\t'
zpty -r z out '*COMPLETED*' || exit 6
zpty -w z $'\C-u'exit
while zpty -r z out; do :; done
zpty -d z
)zsh";

// Lets fish load the completion from the directory as it loads any other
// (only for a command found on PATH), then asks for the candidates of the
// line. fish -c sets no argv, so both come in the environment.
const char kFishDriver[] =
    R"(set fish_complete_path $HB_COMPLETIONS
for c in (complete -C "$HB_LINE"); echo (string split \t -- $c)[1]; end)";

// The words of the line as the shell splits it at blanks; a trailing blank
// leaves an empty last word.
std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t blank; (blank = line.find(' ', start)) != std::string::npos; start = blank + 1) {
    words.push_back(line.substr(start, blank - start));
  }
  words.push_back(line.substr(start));
  return words;
}

Candidates sorted(Candidates c) {
  std::sort(c.begin(), c.end());
  return c;
}

std::string completionsDir() {
  return harness::SourceDir() + "/completions";
}

class Shell {
 public:
  // A file in the working directory shows up if a completion falls back to
  // file names.
  explicit Shell(std::string name) : name_(std::move(name)), path_(proc::LookPath(name_)) {
    harness::WriteFile(home_ / "notes.txt", "");
  }
  const std::string& name() const { return name_; }
  bool installed() const { return !path_.empty(); }

  // The candidates that the shell offers for line, sorted.
  Candidates Complete(const std::string& line) const {
    harness::RunOptions options{
        .env = {"HOME=" + home_.path(), "PATH=" + searchPath(), "TERM=xterm", "LC_ALL=C.UTF-8"},
        .cwd = home_.path(),
        .program = path_};
    std::string capture = home_ / "capture";
    if (name_ == "bash") {
      options.args = {"--norc",    "--noprofile", "-c",
                      kBashDriver, "bash",        completionsDir() + "/harbor-bell.bash"};
      for (const std::string& w : splitWords(line)) options.args.push_back(w);
    } else if (name_ == "zsh") {
      // A shell that never shows what the driver awaits would block its reads.
      options.program = proc::LookPath("timeout");
      if (options.program.empty()) {
        ADD_FAILURE() << "timeout (coreutils) is not installed";
        return {};
      }
      options.args = {"60", path_, "-f", "-c", kZshDriver, "zsh", completionsDir(), capture, line};
    } else {
      options.args = {"--no-config", "-c", kFishDriver};
      options.env.push_back("HB_COMPLETIONS=" + completionsDir());
      options.env.push_back("HB_LINE=" + line);
    }
    harness::RunResult r = harness::Run(options);
    EXPECT_EQ(r.status, 0) << name_ << " failed: " << r.err;
    EXPECT_EQ(r.err, "") << name_;
    return sorted(harness::Lines(name_ == "zsh" ? harness::ReadIfThere(capture) : r.out));
  }

 private:
  // The program's own directory first, as for a user who installed it.
  static std::string searchPath() {
    std::string binary = harness::BinaryPath();
    const char* path = getenv("PATH");
    return binary.substr(0, binary.rfind('/')) + ":" + (path ? path : "/usr/bin:/bin");
  }

  std::string name_, path_;
  harness::TempDir home_;
};

using Param = std::tuple<const char*, CompletionCase>;

class CompletionTest : public testing::TestWithParam<Param> {};

TEST_P(CompletionTest, OffersExactlyTheExpectedCandidates) {
  const auto& [shell_name, c] = GetParam();
  Shell shell(shell_name);
  ASSERT_TRUE(shell.installed()) << shell.name() << " is not installed; scripts/check installs it";
  Candidates expected = sorted(shell.name() == "fish" && c.fish ? *c.fish : c.expected);
  EXPECT_EQ(shell.Complete(c.line), expected) << shell.name() << " completing \"" << c.line << '"';
}

std::string caseName(const testing::TestParamInfo<Param>& param) {
  return std::string(std::get<0>(param.param)) + "_" +
         std::to_string(param.index % std::size(kCases));
}

INSTANTIATE_TEST_SUITE_P(Shells, CompletionTest,
                         testing::Combine(testing::Values("bash", "zsh", "fish"),
                                          testing::ValuesIn(kCases)),
                         caseName);

}  // namespace
