#include <gtest/gtest.h>

#include "run_binary.h"
#include "test_support.h"

namespace text {
namespace {

// The Unicode release that follows prefix in text ("15.0.0" in "# DerivedAge-
// 15.0.0.txt" or in "in Unicode 15.0.0:"); empty when prefix is not there.
std::string releaseAfter(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return "";
  const size_t start = at + prefix.size();
  std::string release = text.substr(start, text.find_first_not_of("0123456789.", start) - start);
  while (release.ends_with('.')) release.pop_back();
  return release;
}

// The committed table is what its script makes of the installed Unicode
// Character Database (Debian package unicode-data), when that is of the
// table's Unicode release; another release assigns other characters.
TEST(PrintableTable, IsWhatTheScriptGeneratesFromTheInstalledDatabase) {
  const std::string table = harness::ReadFile(harness::SourceDir() + "/src/text/printable_table.h");
  const std::string installed =
      releaseAfter(harness::ReadFile("/usr/share/unicode/DerivedAge.txt"), "# DerivedAge-");
  const std::string committed = releaseAfter(table, "in Unicode ");
  ASSERT_NE(installed, "") << "install unicode-data";
  ASSERT_NE(committed, "") << "the table names no Unicode release";
  if (installed != committed) {
    GTEST_SKIP() << "the installed Unicode Character Database is of release " << installed
                 << ", the table of " << committed;
  }
  std::string script = harness::SourceDir() + "/scripts/gen-printable-table";
  harness::RunResult got =
      harness::Run({.args = {script, "/usr/share/unicode", "-"}, .program = "/usr/bin/python3"});
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, table);
}

}  // namespace
}  // namespace text
