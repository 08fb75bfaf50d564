#include "error/error.h"

#include <gtest/gtest.h>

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
  EXPECT_TRUE(wrapped.cause().cause().ok());
}

}  // namespace
}  // namespace error
