/*
 * Pins down the contract of Error and Result: an empty error is success, wrapping keeps the cause,
 * and a failed Result never yields a value. The death tests run the faulty statement in a child
 * process and match its stderr against a regular expression, hence the escaped parentheses.
 */
#include "error/error.h"

#include <gtest/gtest.h>

#include <string>

namespace error {
namespace {

TEST(ErrorTest, EmptyErrorMeansSuccess) {
  Error none;
  EXPECT_TRUE(none.ok());
  EXPECT_FALSE(none);
  EXPECT_EQ(none.message(), "");
  EXPECT_TRUE(none.cause().ok());
}

TEST(ErrorTest, WrapKeepsCauseAndPrefixesText) {
  Error cause("write /dev/stdout: no space left on device");
  Error wrapped = Error::Wrap("send test notification: ", cause);
  EXPECT_EQ(wrapped.message(),
            "send test notification: write /dev/stdout: no space left on device");
  EXPECT_EQ(wrapped.cause().message(), cause.message());
  // The chain ends here: the original error wraps nothing, so its own cause is empty.
  EXPECT_TRUE(wrapped.cause().cause().ok());
}

TEST(ResultTest, SuccessHoldsTheValue) {
  Result<std::string> got = std::string("/dev/pts/3");
  EXPECT_TRUE(got.ok());
  EXPECT_TRUE(got.ok());
  EXPECT_EQ(got.value(), "/dev/pts/3");
  EXPECT_EQ(got.value_or("fallback"), "/dev/pts/3");
  // Calls the rvalue overload, which hands out the stored string for moving, so it comes last.
  EXPECT_EQ(std::move(got).value(), "/dev/pts/3");
}

TEST(ResultTest, DefaultIsSuccessWithTheEmptyValue) {
  Result<std::string> got;
  EXPECT_TRUE(got.ok());
  EXPECT_EQ(got.value(), "");
}

TEST(ResultTest, FailureHoldsOnlyTheError) {
  Result<std::string> got = Error("exit status 1");
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "exit status 1");
  EXPECT_EQ(got.value_or("fallback"), "fallback");
  EXPECT_EQ(Result<int>(Error("x")).value_or(7), 7);
}

TEST(ResultDeathTest, ReadingTheValueOfAFailureAborts) {
  const Result<std::string> got = Error("exit status 1");
  // A const result takes the const overload of value(); the moved one below takes the rvalue
  // overload. Both must abort.
  EXPECT_DEATH((void)got.value(), "error::Result: value\\(\\) of a failed result: exit status 1\n");
  Result<int> number = Error("read /dev/stdin: input/output error");
  EXPECT_DEATH(
      (void)std::move(number).value(),
      "error::Result: value\\(\\) of a failed result: read /dev/stdin: input/output error");
}

TEST(ResultDeathTest, AFailureNeedsAnError) {
  EXPECT_DEATH((void)Result<int>(Error()), "error::Result: a failure needs a non-empty error\n");
}

}  // namespace
}  // namespace error
