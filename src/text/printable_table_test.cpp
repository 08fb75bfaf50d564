#include <gtest/gtest.h>

#include "run_binary.h"
#include "test_support.h"

namespace text {
namespace {

// The committed table is what its script makes of the installed Unicode
// Character Database (Debian package unicode-data).
TEST(PrintableTable, IsWhatTheScriptGeneratesFromTheInstalledDatabase) {
  std::string script = harness::SourceDir() + "/scripts/gen-printable-table";
  harness::RunResult got =
      harness::Run({.args = {script, "/usr/share/unicode", "-"}, .program = "/usr/bin/python3"});
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, harness::ReadFile(harness::SourceDir() + "/src/text/printable_table.h"));
}

}  // namespace
}  // namespace text
