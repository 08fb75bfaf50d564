// Places a syntax fault for its message: a small scanner that walks a
// document prefix and remembers the keys and table headers it completed. It
// is used for nothing else; the TOML reader itself is in overlay.cpp.
#include "config/key_scan.h"

#include <vector>

namespace config {

namespace {

std::string joinKey(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

bool isBareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Walks a document prefix far enough to know the keys and table headers it
// completed: table headers, dotted keys, strings, arrays and inline tables.
class KeyScanner {
 public:
  explicit KeyScanner(std::string_view doc) : doc_(doc) {}

  KeyScan Scan() {
    while (i_ < doc_.size()) step();
    return std::move(scan_);
  }

 private:
  bool atEnd() const { return i_ >= doc_.size(); }
  char peek() const { return atEnd() ? '\0' : doc_[i_]; }

  void step() {
    char c = doc_[i_];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i_;
    } else if (c == '#') {
      while (!atEnd() && doc_[i_] != '\n') ++i_;
    } else if (c == '\n') {
      ++i_;
      if (open_.empty()) want_key_ = true;
    } else if (want_key_) {
      stepKey(c);
    } else {
      stepValue(c);
    }
  }

  void stepKey(char c) {
    if (c == '[' && open_.empty()) return readHeader();
    if (c == '}' && inInlineTable()) return close();
    size_t start = i_;
    std::vector<std::string> key;
    if (!readKey(key, '=')) {
      if (i_ == start) ++i_;
      return;
    }
    std::vector<std::string> full = inInlineTable() ? inline_paths_.back() : table_;
    full.insert(full.end(), key.begin(), key.end());
    scan_.last_key = joinKey(full);
    value_key_ = std::move(full);
    want_key_ = false;
  }

  void stepValue(char c) {
    switch (c) {
      case '"':
      case '\'':
        skipString();
        return;
      case '[':
        ++i_;
        open_.push_back(false);
        return;
      case '{':
        ++i_;
        open_.push_back(true);
        inline_paths_.push_back(value_key_);
        want_key_ = true;
        return;
      case ',':
        ++i_;
        want_key_ = inInlineTable();
        return;
      case ']':
      case '}':
        return close();
      default:
        while (!atEnd() && std::string_view(" \t\r\n,]}#").find(doc_[i_]) == std::string_view::npos)
          ++i_;
    }
  }

  bool inInlineTable() const { return !open_.empty() && open_.back(); }

  void close() {
    ++i_;
    if (open_.empty()) return;
    if (open_.back()) inline_paths_.pop_back();
    open_.pop_back();
    want_key_ = false;
  }

  void readHeader() {
    size_t start = i_++;
    if (peek() == '[') ++i_;
    std::vector<std::string> key;
    if (!readKey(key, ']')) return;
    if (peek() == ']') ++i_;
    scan_.header = start;
    scan_.key_before_header = std::move(scan_.last_key);
    scan_.last_key = joinKey(key);
    table_ = std::move(key);
  }

  // Reads a dotted key up to and including the terminator; false when the
  // text ends or holds something else first.
  bool readKey(std::vector<std::string>& parts, char terminator) {
    for (;;) {
      skipBlanks();
      std::string part;
      if (!readKeyPart(part, !parts.empty())) return false;
      parts.push_back(std::move(part));
      skipBlanks();
      if (peek() == '.') {
        ++i_;
      } else if (peek() == terminator && !atEnd()) {
        ++i_;
        return true;
      } else {
        return false;
      }
    }
  }

  // A bare key, or a quoted one kept as written between its quotes.
  bool readKeyPart(std::string& part, bool dotted) {
    char quote = peek();
    if (doc_.substr(i_, 3) == std::string(3, quote) && (quote == '"' || quote == '\'')) {
      scan_.multiline_key = i_;
      scan_.multiline_key_dotted = dotted;
      i_ = doc_.size();
      return false;
    }
    if (quote != '"' && quote != '\'') {
      size_t start = i_;
      while (!atEnd() && isBareKeyChar(doc_[i_])) ++i_;
      part.assign(doc_.substr(start, i_ - start));
      return !part.empty();
    }
    size_t start = ++i_;
    if (!skipToQuote(quote, false)) return false;
    part.assign(doc_.substr(start, i_ - 1 - start));
    return true;
  }

  void skipString() {
    char quote = doc_[i_];
    bool multiline = doc_.substr(i_, 3) == std::string(3, quote);
    i_ += multiline ? 3 : 1;
    skipToQuote(quote, multiline);
  }

  // Moves past the closing quote(s); false when the text or the line ends first.
  bool skipToQuote(char quote, bool multiline) {
    while (!atEnd()) {
      char c = doc_[i_];
      if (c == '\n' && !multiline) return false;
      if (c == '\\' && quote == '"') {
        i_ += 2;
        continue;
      }
      if (c == quote && (!multiline || doc_.substr(i_, 3) == std::string(3, quote))) {
        i_ += multiline ? 3 : 1;
        return true;
      }
      ++i_;
    }
    return false;
  }

  void skipBlanks() {
    while (peek() == ' ' || peek() == '\t') ++i_;
  }

  std::string_view doc_;
  size_t i_ = 0;
  bool want_key_ = true;
  std::vector<std::string> table_;                      // the current [table] header
  std::vector<bool> open_;                              // open brackets; true: inline table
  std::vector<std::vector<std::string>> inline_paths_;  // the paths of open inline tables
  std::vector<std::string> value_key_;                  // the key whose value is being read
  KeyScan scan_;
};

}  // namespace

KeyScan ScanKeys(std::string_view prefix) {
  return KeyScanner(prefix).Scan();
}

}  // namespace config
