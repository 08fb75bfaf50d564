#include <gtest/gtest.h>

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

}  // namespace
