// The TOML reader against the TOML test suite's files (Debian package
// golang-github-burntsushi-toml-dev ships them): every valid document loads,
// every invalid one fails with the reader's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "text/text.h"

namespace config {
namespace {

namespace fs = std::filesystem;

const fs::path kSuite = "/usr/share/gocode/src/github.com/BurntSushi/toml/internal/toml-test/tests";

std::vector<fs::path> documentsIn(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".toml") out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string nameOf(const fs::path& doc, const fs::path& dir) {
  return doc.lexically_relative(dir).replace_extension().string();
}

bool isTypeFault(const std::string& message) {
  return message.find("): incompatible types: ") != std::string::npos ||
         message.find("): type mismatch for config.") != std::string::npos;
}

TEST(TomlConformance, LoadsEveryValidDocument) {
  std::vector<fs::path> docs = documentsIn(kSuite / "valid");
  ASSERT_FALSE(docs.empty()) << kSuite << ": install golang-github-burntsushi-toml-dev";
  for (const fs::path& doc : docs) {
    std::string message = Load(doc.string()).error().message();
    // A document may give "events" or "notify" a value of its own.
    if (!isTypeFault(message)) {
      EXPECT_EQ(message, "") << nameOf(doc, kSuite / "valid");
    }
  }
}

TEST(TomlConformance, RejectsEveryInvalidDocument) {
  // TOML 1.1 forms that the reader accepts on purpose: the \e and \xHH
  // escapes, and what toml++ accepts together with them (times without
  // seconds, line breaks and a trailing comma in inline tables).
  const std::set<std::string> accepted = {
      "datetime/no-secs",          "inline-table/linebreak-1", "inline-table/linebreak-2",
      "inline-table/linebreak-3",  "inline-table/linebreak-4", "inline-table/trailing-comma",
      "string/basic-byte-escapes",
  };
  std::vector<fs::path> docs = documentsIn(kSuite / "invalid");
  ASSERT_FALSE(docs.empty()) << kSuite << ": install golang-github-burntsushi-toml-dev";
  for (const fs::path& doc : docs) {
    std::string name = nameOf(doc, kSuite / "invalid");
    error::Result<Config> got = Load(doc.string());
    if (accepted.count(name)) {
      EXPECT_EQ(got.error().message(), "") << name;
      continue;
    }
    EXPECT_FALSE(got.ok()) << name;
    EXPECT_EQ(got.error().message().rfind("toml: line ", 0), 0u)
        << name << ": " << text::Quote(got.error().message());
  }
}

}  // namespace
}  // namespace config
