// Runs every example of the program's output that the user's guide
// (README.md), the developers' notes (HACKING.md) and the manual page show,
// and compares the whole output with the document, so that the documents
// cannot drift from the program.
//
// An example is a block after a marker: in Markdown an HTML comment
// "<!-- example: WORDS -->" right before a fenced block, in the manual page a
// comment line '.\" example: WORDS' right before .EX ... .EE. The block's
// leading lines that start with "$ " are commands, run one after the other in
// one fresh home directory shown as /home/you, from its directory work; the
// rest of the block is the exact output of the last command. Earlier commands
// must succeed silently. WORDS:
//   stderr          the block shows standard error (standard output must be empty)
//   status=N        the last command's exit status (default 0)
//   escaped         ESC and BEL are shown as \e and \a
//   noeol           no line feed follows the output
//   tmux            runs inside tmux, with a stand-in tmux on PATH that answers:
//   passthrough=V   the allow-passthrough option,
//   client_tty=P    the client terminal device,
//   window=W        the window name,
//   client_termname=N  the client's terminal name (other queries fail with status 1)
//   no-tmux-binary  runs inside tmux, but tmux is not on PATH
// A command is "harbor-bell ARGS" or "cat FILE", optionally after
// "echo 'TEXT' |" (standard input) and NAME=VALUE assignments; or it sets up
// a file, with "mkdir -p DIR" or "cat > FILE <<'EOF'" followed by the file's
// lines, each after "> ", and "> EOF".

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

const char kShownHome[] = "/home/you";

struct Example {
  std::string where;  // file:line, for failure messages
  std::vector<std::string> words;
  std::vector<std::string> lines;
};

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    if (end > i) words.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  return words;
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The words of a marker line, or false when the line is no marker.
bool markerWords(const std::string& line, const std::string& open, const std::string& close,
                 std::vector<std::string>& words) {
  if (!startsWith(line, open)) return false;
  std::string rest = line.substr(open.size());
  if (rest.size() < close.size() || rest.compare(rest.size() - close.size(), close.size(), close))
    return false;
  words = wordsOf(rest.substr(0, rest.size() - close.size()));
  return true;
}

// The marker may be indented (inside a list item); the fenced block then has
// the same indentation, which is not part of the example.
std::vector<Example> markdownExamples(const std::string& name) {
  std::vector<std::string> lines =
      harness::Lines(harness::ReadFile(harness::SourceDir() + "/" + name));
  std::vector<Example> examples;
  for (size_t i = 0; i < lines.size(); ++i) {
    Example ex{name + ":" + std::to_string(i + 1), {}, {}};
    std::string indent = lines[i].substr(0, lines[i].find_first_not_of(' '));
    if (!markerWords(lines[i], indent + "<!-- example:", "-->", ex.words)) continue;
    if (i + 1 >= lines.size() || lines[i + 1] != indent + "```") {
      ADD_FAILURE() << ex.where << ": marker not followed by a fenced block";
      continue;
    }
    for (i += 2; i < lines.size() && lines[i] != indent + "```"; ++i) {
      if (!startsWith(lines[i], indent)) ADD_FAILURE() << ex.where << ": line less indented";
      ex.lines.push_back(lines[i].substr(std::min(indent.size(), lines[i].size())));
    }
    examples.push_back(ex);
  }
  return examples;
}

// The text that roff prints for a line of a no-fill block. Only the escapes
// that the examples need are known; any other fails the test.
std::string decodeRoff(const std::string& line, const std::string& where) {
  static const struct {
    std::string escape, text;
  } kEscapes[] = {{"\\-", "-"},   {"\\e", "\\"},   {"\\&", ""},
                  {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\(em", "\xE2\x80\x94"}};
  if (startsWith(line, ".") || startsWith(line, "'")) {
    ADD_FAILURE() << where << ": a request inside an example: " << line;
  }
  std::string out;
  for (size_t i = 0; i < line.size();) {
    if (line[i] != '\\') {
      out += line[i++];
      continue;
    }
    bool known = false;
    for (const auto& e : kEscapes) {
      if (line.compare(i, e.escape.size(), e.escape) == 0) {
        out += e.text, i += e.escape.size(), known = true;
        break;
      }
    }
    if (!known) {
      ADD_FAILURE() << where << ": unknown roff escape in: " << line;
      return out;
    }
  }
  return out;
}

std::vector<Example> manExamples(const std::string& path) {
  std::vector<std::string> lines = harness::Lines(harness::ReadFile(path));
  std::vector<Example> examples;
  for (size_t i = 0; i < lines.size(); ++i) {
    Example ex{"harbor-bell.1:" + std::to_string(i + 1), {}, {}};
    if (!markerWords(lines[i], ".\\\" example:", "", ex.words)) continue;
    if (i + 1 >= lines.size() || lines[i + 1] != ".EX") {
      ADD_FAILURE() << ex.where << ": marker not followed by .EX";
      continue;
    }
    for (i += 2; i < lines.size() && lines[i] != ".EE"; ++i) {
      ex.lines.push_back(decodeRoff(lines[i], "harbor-bell.1:" + std::to_string(i + 1)));
    }
    examples.push_back(ex);
  }
  return examples;
}

// Splits a shell-like command line into words: blanks separate, single and
// double quotes group, and "~" at the start of an unquoted word is the home.
std::vector<std::string> shellWords(const std::string& line, const std::string& home) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ') {
      if (in_word) words.push_back(word), word.clear(), in_word = false;
    } else if (c == '\'' || c == '"') {
      size_t end = line.find(c, i + 1);
      if (end == std::string::npos) {
        ADD_FAILURE() << "unclosed quote in: " << line;
        end = line.size();
      }
      word += line.substr(i + 1, end - i - 1), i = end, in_word = true;
    } else if (c == '~' && (!in_word || word.back() == '=')) {
      word += home, in_word = true;
    } else {
      word += c, in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

std::string showEscaped(std::string s) {
  return replaceAll(replaceAll(std::move(s), "\x1b", "\\e"), "\x07", "\\a");
}

class ExampleRunner {
 public:
  explicit ExampleRunner(const Example& ex) : ex_(ex) {
    EXPECT_EQ(mkdir(work_dir().c_str(), 0755), 0);
    for (const std::string& w : ex.words) ApplyWord(w);
  }

  void Check() {
    size_t n = 0;
    std::vector<Command> commands;
    while (n < ex_.lines.size() && startsWith(ex_.lines[n], "$ ")) {
      commands.push_back({ex_.lines[n++].substr(2), ""});
      if (!endsWith(commands.back().line, kHereDocument)) continue;
      for (; n < ex_.lines.size() && startsWith(ex_.lines[n], "> ") && ex_.lines[n] != "> EOF";
           ++n) {
        commands.back().input += ex_.lines[n].substr(2) + "\n";
      }
      EXPECT_LT(n, ex_.lines.size()) << "a here-document without its end";
      ++n;
    }
    ASSERT_FALSE(commands.empty()) << "no command line";
    for (size_t i = 0; i + 1 < commands.size(); ++i) {
      harness::RunResult r = RunCommand(commands[i]);
      EXPECT_EQ(r.out + r.err, "") << commands[i].line;
      EXPECT_EQ(r.status, 0) << commands[i].line;
    }
    harness::RunResult r = RunCommand(commands.back());
    std::string shown = Shown(stderr_ ? r.err : r.out);
    EXPECT_EQ(shown, Expected(n));
    EXPECT_EQ(stderr_ ? r.out : r.err, "");
    EXPECT_EQ(r.status, status_);
  }

 private:
  std::string work_dir() const { return home_ / "work"; }

  void ApplyWord(const std::string& w) {
    auto value = [&](const std::string& key) { return w.substr(key.size()); };
    if (w == "stderr") {
      stderr_ = true;
    } else if (startsWith(w, "status=")) {
      status_ = std::stoi(value("status="));
    } else if (w == "escaped") {
      escaped_ = true;
    } else if (w == "noeol") {
      noeol_ = true;
    } else if (w == "tmux") {
      tmux_ = true;
    } else if (w == "no-tmux-binary") {
      tmux_ = true, tmux_binary_ = false;
    } else if (startsWith(w, "passthrough=")) {
      fake_tmux_.Answer(harness::kPassthroughQuery,
                        harness::PassthroughAnswer(value("passthrough=")));
    } else if (startsWith(w, "client_tty=")) {
      client_tty_ = value("client_tty=");
      fake_tmux_.Answer(harness::kClientTTYQuery, client_tty_ + "\n");
      fake_tmux_.Answer(harness::kClientQuery,
                        harness::ClientAnswer(client_tty_, client_termname_));
    } else if (startsWith(w, "window=")) {
      fake_tmux_.Answer(harness::kWindowNameQuery, value("window=") + "\n");
    } else if (startsWith(w, "client_termname=")) {
      client_termname_ = value("client_termname=");
      fake_tmux_.Answer(harness::kClientTermnameQuery, client_termname_ + "\n");
      fake_tmux_.Answer(harness::kClientQuery,
                        harness::ClientAnswer(client_tty_, client_termname_));
    } else {
      ADD_FAILURE() << "unknown marker word " << w;
    }
  }

  // A command line and, for a here-document, the text it hands on.
  struct Command {
    std::string line, input;
  };
  static constexpr char kHereDocument[] = " <<'EOF'";

  harness::RunResult RunCommand(const Command& command) {
    const std::string& line = command.line;
    std::vector<std::string> words = shellWords(line, home_.path());
    if (words.size() == 3 && words[0] == "mkdir" && words[1] == "-p") {
      std::filesystem::create_directories(words[2]);
      return {"", "", 0};
    }
    if (words.size() == 4 && words[0] == "cat" && words[1] == ">" && words[3] == "<<EOF") {
      harness::WriteFile(words[2], command.input);
      return {"", "", 0};
    }
    harness::RunOptions options{.env = BaseEnv(), .cwd = work_dir()};
    if (words.size() >= 3 && words[0] == "echo" && words[2] == "|") {
      options.stdin_data = words[1] + "\n";
      words.erase(words.begin(), words.begin() + 3);
    }
    while (!words.empty() && words[0].find('=') != std::string::npos) {
      options.env.push_back(words[0]);
      words.erase(words.begin());
    }
    if (words.size() == 2 && words[0] == "cat") return Cat(words[1]);
    if (words.empty() || words[0] != "harbor-bell") {
      ADD_FAILURE() << "not a harbor-bell command: " << line;
      return {};
    }
    options.args.assign(words.begin() + 1, words.end());
    return harness::Run(options);
  }

  static harness::RunResult Cat(const std::string& path) {
    if (!harness::Exists(path)) return {"", "cat: " + path + ": No such file or directory\n", 1};
    return {harness::ReadFile(path), "", 0};
  }

  std::vector<std::string> BaseEnv() const {
    std::vector<std::string> env = {"HOME=" + home_.path(), "PWD=" + work_dir()};
    env.push_back(tmux_ && tmux_binary_ ? "PATH=" + fake_tmux_.bin_dir() : "PATH=/nonexistent");
    if (tmux_) env.push_back("TMUX=/tmp/tmux-1000/default,4242,0");
    return env;
  }

  std::string Shown(std::string out) const {
    out = replaceAll(std::move(out), home_.path(), kShownHome);
    return escaped_ ? showEscaped(std::move(out)) : out;
  }

  std::string Expected(size_t first_output_line) const {
    std::string text;
    for (size_t i = first_output_line; i < ex_.lines.size(); ++i) text += ex_.lines[i] + "\n";
    if (noeol_ && !text.empty()) text.pop_back();
    return text;
  }

  const Example& ex_;
  harness::TempDir home_;
  harness::TempDir tmux_dir_;
  harness::FakeTmux fake_tmux_{tmux_dir_.path()};
  std::string client_tty_, client_termname_;  // what the stand-in tmux reports of its client
  bool stderr_ = false, escaped_ = false, noeol_ = false, tmux_ = false, tmux_binary_ = true;
  int status_ = 0;
};

void checkAll(const std::vector<Example>& examples) {
  ASSERT_FALSE(examples.empty()) << "no example markers found";
  for (const Example& ex : examples) {
    SCOPED_TRACE(ex.where);
    ExampleRunner(ex).Check();
  }
}

// The examples of a file, read once more where the tests are made, so that
// each runs as a test of its own. A fault in the file fails the test that
// reads it (below), not the making of the tests.
std::vector<Example> examplesOf(std::vector<Example> (*read)(const std::string&),
                                const std::string& name) {
  ::testing::TestPartResultArray faults;
  ::testing::ScopedFakeTestPartResultReporter quiet(&faults);
  return read(name);
}

void PrintTo(const Example& ex, std::ostream* os) {
  *os << harness::CaseWords(ex.lines.empty() ? ex.where : ex.lines[0]);
}
class DocsExampleTest : public ::testing::TestWithParam<Example> {};

TEST_P(DocsExampleTest, MatchesTheProgram) {
  SCOPED_TRACE(GetParam().where);
  ExampleRunner(GetParam()).Check();
}

INSTANTIATE_TEST_SUITE_P(Readme, DocsExampleTest,
                         ::testing::ValuesIn(examplesOf(markdownExamples, "README.md")),
                         harness::CaseNamer());
INSTANTIATE_TEST_SUITE_P(ManualPage, DocsExampleTest,
                         ::testing::ValuesIn(examplesOf(manExamples, harness::SourceDir() +
                                                                         "/docs/harbor-bell.1")),
                         harness::CaseNamer());

TEST(DocsExamplesTest, ReadmeExamplesAreFound) {
  ASSERT_FALSE(markdownExamples("README.md").empty()) << "no example markers found";
}

TEST(DocsExamplesTest, HackingExamplesMatchTheProgram) {
  checkAll(markdownExamples("HACKING.md"));
}

TEST(DocsExamplesTest, ManualPageExamplesAreFound) {
  ASSERT_FALSE(manExamples(harness::SourceDir() + "/docs/harbor-bell.1").empty())
      << "no example markers found";
}

// A block that shows a command line is an example and must carry a marker,
// or it would escape the checks above.
void expectEveryShownCommandChecked(const std::string& name) {
  std::vector<std::string> lines =
      harness::Lines(harness::ReadFile(harness::SourceDir() + "/" + name));
  bool in_block = false, marked = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i].substr(std::min(lines[i].find_first_not_of(' '), lines[i].size()));
    if (startsWith(line, "```")) {
      marked = !in_block && i > 0 && lines[i - 1].find("<!-- example:") != std::string::npos;
      in_block = !in_block;
    } else if (in_block && !marked && startsWith(line, "$ ")) {
      ADD_FAILURE() << name << ":" << i + 1 << ": command without an example marker";
    }
  }
}

TEST(DocsExamplesTest, EveryShownCommandIsChecked) {
  expectEveryShownCommandChecked("README.md");
  expectEveryShownCommandChecked("HACKING.md");
}

}  // namespace
