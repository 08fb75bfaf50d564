#include <gtest/gtest.h>

#include "run_binary.h"

namespace {

using harness::RunResult;

const char kUsage[] =
    "Usage: harbor-bell <command>\n"
    "Commands:\n"
    "  send [--title T] [--body B] [--event stop|idle|tool]\n"
    "  hook cursor stop|tool\n"
    "  hook claude stop|idle\n"
    "  install [--all] [--force]\n"
    "  test\n"
    "  doctor\n";

class DispatchTest : public ::testing::Test {
 protected:
  RunResult RunWith(std::vector<std::string> args) {
    return harness::Run(
        {.args = std::move(args), .env = {"HOME=" + home_.path(), "PATH=/nonexistent"}});
  }
  harness::TempDir home_;
};

TEST_F(DispatchTest, NoArgumentsPrintsUsageAndFails) {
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
    EXPECT_EQ(r.err, std::string(kUsage) + "harbor-bell: unknown command " + c.quoted + "\n");
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
