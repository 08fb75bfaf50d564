#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "run_binary.h"

namespace {

using harness::RunResult;

class DispatchTest : public ::testing::Test {
 protected:
  RunResult RunWith(std::vector<std::string> args) {
    return harness::Run(
        {.args = std::move(args), .env = {"HOME=" + home_.path(), "PATH=/nonexistent"}});
  }
  harness::TempDir home_;
  // The usage text, as "help" prints it; its bytes are the README's, which
  // the documentation examples test compares with the output of help.
  const std::string kUsage = RunWith({"help"}).err;
};

TEST_F(DispatchTest, NoArgumentsPrintsUsageAndFails) {
  ASSERT_EQ(kUsage.rfind("Usage: harbor-bell <command>\n", 0), 0u) << kUsage;
  RunResult r = RunWith({});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kUsage);
  EXPECT_EQ(r.status, 1);
}

TEST_F(DispatchTest, HelpWordsPrintUsageToStderrAndSucceed) {
  for (std::string word : {"help", "-h", "--help"}) {
    RunResult r = RunWith({word, "ignored", "--title"});
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, kUsage) << word;
    EXPECT_EQ(r.status, 0) << word;
  }
}

TEST_F(DispatchTest, UnknownWordsPrintUsageThenTheQuotedWord) {
  const struct {
    std::string word, quoted;
  } cases[] = {
      {"-help", "\"-help\""}, {"HELP", "\"HELP\""}, {"Help", "\"Help\""},
      {"Send", "\"Send\""},   {"", "\"\""},         {"b\xff\n", "\"b\\xff\\n\""},
  };
  for (const auto& c : cases) {
    RunResult r = RunWith({c.word, "more"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage + "harbor-bell: unknown command " + c.quoted + "\n");
    EXPECT_EQ(r.status, 1);
  }
}

// The version in the project's own declaration, which the build hands on.
std::string projectVersion() {
  const std::string cmake = harness::ReadFile(harness::SourceDir() + "/CMakeLists.txt");
  std::smatch m;
  if (!std::regex_search(cmake, m, std::regex(R"(project\(harbor-bell VERSION ([0-9.]+) )"))) {
    ADD_FAILURE() << "no version in CMakeLists.txt";
    return "";
  }
  return m[1];
}

TEST_F(DispatchTest, VersionPrintsTheProjectsVersion) {
  const std::string version = projectVersion();
  ASSERT_FALSE(version.empty());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--version", "extra", "--help"}}) {
    RunResult r = RunWith(args);
    EXPECT_EQ(r.out, "harbor-bell " + version + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // Only that word: these are unknown commands.
  for (std::string word : {"version", "-version", "-V", "--Version"}) {
    RunResult r = RunWith({word});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage + "harbor-bell: unknown command \"" + word + "\"\n");
    EXPECT_EQ(r.status, 1);
  }
  // A script reads the version: an output that takes nothing is a failure.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  RunResult r = harness::Run({.args = {"--version"}, .env = {}, .stdout_fd = full});
  close(full);
  EXPECT_EQ(r.err, "harbor-bell: write /dev/stdout: no space left on device\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
