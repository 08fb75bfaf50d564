// The TOML reader against the TOML test suite's files (Debian package
// golang-github-burntsushi-toml-dev ships them): every valid document loads,
// every invalid one fails with the reader's message. The suite's TOML 1.1
// documents are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "test_support.h"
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

// The suite's files that belong to TOML 1.0, which the reader implements:
// its runner (version.go) lists, for "1.0.0", the files that are not, named
// "valid/NAME" or "invalid/NAME" (a trailing "*" stands for any ending).
// Later releases of the suite add TOML 1.1 documents and list them there.
std::vector<std::string> toml10Exclusions() {
  const std::string runner = harness::ReadFile((kSuite.parent_path() / "version.go").string());
  const size_t spec = runner.find("\"1.0.0\": versionSpec{");
  const size_t list = runner.find("exclude: []string{", spec);
  const size_t end = runner.find("},", list);
  std::vector<std::string> names;
  if (spec == std::string::npos || list == std::string::npos || end == std::string::npos) {
    return names;
  }
  const std::string body = runner.substr(list, end - list);
  for (size_t line = 0; line < body.size();) {
    size_t next = body.find('\n', line);
    if (next == std::string::npos) next = body.size();
    // A comment may follow on the line; the names come before it.
    std::string_view text = std::string_view(body).substr(line, next - line);
    text = text.substr(0, text.find("//"));
    for (size_t open = text.find('"'); open != std::string_view::npos;) {
      const size_t close = text.find('"', open + 1);
      if (close == std::string_view::npos) break;
      names.emplace_back(text.substr(open + 1, close - open - 1));
      open = text.find('"', close + 1);
    }
    line = next + 1;
  }
  return names;
}

bool inToml10(const std::string& kind_and_name, const std::vector<std::string>& exclusions) {
  for (const std::string& pattern : exclusions) {
    if (pattern.ends_with('*') ? kind_and_name.starts_with(pattern.substr(0, pattern.size() - 1))
                               : kind_and_name == pattern) {
      return false;
    }
  }
  return true;
}

// The TOML 1.0 documents of one kind, "valid" or "invalid", by name.
std::vector<std::string> toml10Documents(const std::string& kind) {
  std::vector<fs::path> docs = documentsIn(kSuite / kind);
  EXPECT_FALSE(docs.empty()) << kSuite << ": install golang-github-burntsushi-toml-dev";
  const std::vector<std::string> exclusions = toml10Exclusions();
  EXPECT_FALSE(exclusions.empty()) << kSuite.parent_path() / "version.go"
                                   << " lists no files outside TOML 1.0";
  std::vector<std::string> names;
  for (const fs::path& doc : docs) {
    std::string name = nameOf(doc, kSuite / kind);
    if (inToml10(kind + "/" + name, exclusions)) names.push_back(name);
  }
  return names;
}

bool isTypeFault(const std::string& message) {
  return message.find("): incompatible types: ") != std::string::npos ||
         message.find("): type mismatch for config.") != std::string::npos;
}

TEST(TomlConformance, LoadsEveryValidDocument) {
  for (const std::string& name : toml10Documents("valid")) {
    std::string message = Load((kSuite / "valid" / (name + ".toml")).string()).error().message();
    // A document may give "events" or "notify" a value of its own.
    if (!isTypeFault(message)) {
      EXPECT_EQ(message, "") << name;
    }
  }
}

TEST(TomlConformance, RejectsEveryInvalidDocument) {
  // TOML 1.1 forms that the reader accepts on purpose: the \e and \xHH
  // escapes, and what toml++ accepts together with them (times without
  // seconds, line breaks and a trailing comma in inline tables).
  const std::set<std::string> accepted = {
      "datetime/no-secs",         "inline-table/linebreak-1", "inline-table/linebreak-2",
      "inline-table/linebreak-3", "inline-table/linebreak-4", "inline-table/trailing-comma",
      "local-datetime/no-secs",   "local-time/no-secs",       "string/basic-byte-escapes",
  };
  for (const std::string& name : toml10Documents("invalid")) {
    error::Result<Config> got = Load((kSuite / "invalid" / (name + ".toml")).string());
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
