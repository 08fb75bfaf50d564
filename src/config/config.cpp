#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "fsys/fsys.h"
#include "text/text.h"

// The TOML reader is compiled into this file alone. The unreleased-features
// switch accepts the \e and \xHH escapes in basic strings.
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_UNRELEASED_FEATURES 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace config {

namespace {

const char kBom[] = "\xEF\xBB\xBF";
const char kHex[] = "0123456789abcdef";

// ---- lookups ----------------------------------------------------------------

const std::array<std::string_view, 2> kTables = {"events", "notify"};
const std::array<std::string_view, 3> kEventKeys = {"stop", "idle", "tool"};
const std::array<std::string_view, 5> kNotifyKeys = {"protocol", "title_template", "body_stop",
                                                     "body_idle", "body_tool"};

// ---- where a syntax fault stands ---------------------------------------------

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

// Walks a document prefix far enough to know the last key or table header it
// completed: table headers, dotted keys, strings, arrays and inline tables.
// It never judges the syntax (the reader has done that); it only has to stay
// in step with well-formed text up to the fault.
class KeyScanner {
 public:
  explicit KeyScanner(std::string_view doc) : doc_(doc) {}

  std::string LastKey() {
    while (i_ < doc_.size()) step();
    return last_;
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
    last_ = joinKey(full);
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
    ++i_;
    if (peek() == '[') ++i_;
    std::vector<std::string> key;
    if (!readKey(key, ']')) return;
    if (peek() == ']') ++i_;
    last_ = joinKey(key);
    table_ = std::move(key);
  }

  // Reads a dotted key up to and including the terminator; false when the
  // text ends or holds something else first.
  bool readKey(std::vector<std::string>& parts, char terminator) {
    for (;;) {
      skipBlanks();
      std::string part;
      if (!readKeyPart(part)) return false;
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
  bool readKeyPart(std::string& part) {
    char quote = peek();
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
  std::string last_;
};

// The byte offset of a reader position (line, and column counted in characters).
size_t offsetOf(std::string_view doc, const toml::source_position& pos) {
  size_t i = 0;
  for (uint32_t line = 1; line < pos.line; ++line) {
    size_t newline = doc.find('\n', i);
    if (newline == std::string_view::npos) return doc.size();
    i = newline + 1;
  }
  for (uint32_t column = 1; column < pos.column && i < doc.size() && doc[i] != '\n'; ++column)
    i += text::DecodeRune(doc.substr(i)).width;
  return i;
}

void appendEscaped(std::string& out, char32_t code) {
  out += "\\u00";
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// The reader's description on one line: lower-case first letter, control
// characters and stray bytes escaped (it may quote the text it stopped at).
std::string describe(std::string_view description) {
  std::string out;
  while (!description.empty()) {
    text::Rune r = text::DecodeRune(description);
    std::string_view raw = description.substr(0, r.width);
    description.remove_prefix(r.width);
    if (r.code == text::kInvalid && r.width == 1) {
      out += "\\x";
      out += kHex[static_cast<unsigned char>(raw[0]) >> 4];
      out += kHex[static_cast<unsigned char>(raw[0]) & 0xF];
    } else if (r.code == '\n') {
      out += "\\n";
    } else if (r.code == '\t') {
      out += "\\t";
    } else if (r.code == '\r') {
      out += "\\r";
    } else if (r.code < 0x20 || r.code == 0x7F) {
      appendEscaped(out, r.code);
    } else {
      out.append(raw);
    }
  }
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = char(out[0] - 'A' + 'a');
  return out;
}

error::Error tomlFault(uint32_t line, std::string_view last_key, std::string_view what) {
  std::string message = "toml: line " + std::to_string(line);
  if (!last_key.empty()) message += " (last key " + text::Quote(last_key) + ")";
  message += ": ";
  message.append(what);
  return error::Error(std::move(message));
}

error::Error syntaxFault(std::string_view doc, const toml::parse_error& fault) {
  const toml::source_position& pos = fault.source().begin;
  std::string last_key = KeyScanner(doc.substr(0, offsetOf(doc, pos))).LastKey();
  return tomlFault(pos.line, last_key, describe(fault.description()));
}

// ---- overlay -------------------------------------------------------------------

std::string_view typeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "datetime";
    default:
      return "none";
  }
}

// The field a key names: in the exact pass only a byte-for-byte match, in the
// folded pass the first case-insensitive match of a key that has no exact one.
template <size_t N>
int matchField(const std::array<std::string_view, N>& names, std::string_view key, bool exact) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == key) return exact ? int(i) : -1;
  }
  if (exact) return -1;
  for (size_t i = 0; i < N; ++i) {
    if (text::EqualFoldAscii(key, names[i])) return int(i);
  }
  return -1;
}

error::Error mismatch(const toml::key& key, const std::string& dotted, const toml::node& node,
                      std::string_view destination) {
  std::string what = "incompatible types: TOML value has type ";
  what.append(typeName(node)).append("; destination has type ").append(destination);
  return tomlFault(key.source().begin.line, dotted, what);
}

error::Error applySwitch(const toml::key& key, const std::string& dotted, const toml::node& node,
                         bool& field) {
  const toml::value<bool>* value = node.as_boolean();
  if (!value) return mismatch(key, dotted, node, "boolean");
  field = value->get();
  return {};
}

error::Error applyText(const toml::key& key, const std::string& dotted, const toml::node& node,
                       std::string& field) {
  const toml::value<std::string>* value = node.as_string();
  if (!value) return mismatch(key, dotted, node, "string");
  field = value->get();
  return {};
}

// Applies every key of table that names a field: the case-insensitive matches
// first, so that an exact match takes effect over them.
template <size_t N, class Apply>
error::Error overlayTable(const toml::table& table, const std::array<std::string_view, N>& names,
                          const std::string& prefix, Apply apply) {
  for (bool exact : {false, true}) {
    for (auto&& [key, node] : table) {
      int field = matchField(names, key.str(), exact);
      if (field < 0) continue;
      std::string dotted =
          prefix.empty() ? std::string(key.str()) : prefix + "." + std::string(key.str());
      if (error::Error err = apply(size_t(field), key, dotted, node)) return err;
    }
  }
  return {};
}

error::Error overlayEvents(const toml::table& table, const std::string& prefix, Events& events) {
  std::array<bool*, 3> fields = {&events.Stop, &events.Idle, &events.Tool};
  return overlayTable(
      table, kEventKeys, prefix,
      [&](size_t i, const toml::key& key, const std::string& dotted, const toml::node& node) {
        return applySwitch(key, dotted, node, *fields[i]);
      });
}

error::Error overlayNotify(const toml::table& table, const std::string& prefix, Notify& notify) {
  std::array<std::string*, 5> fields = {&notify.Protocol, &notify.TitleTemplate, &notify.BodyStop,
                                        &notify.BodyIdle, &notify.BodyTool};
  return overlayTable(
      table, kNotifyKeys, prefix,
      [&](size_t i, const toml::key& key, const std::string& dotted, const toml::node& node) {
        return applyText(key, dotted, node, *fields[i]);
      });
}

error::Error overlayDocument(const toml::table& doc, Config& cfg) {
  return overlayTable(doc, kTables, "",
                      [&](size_t i, const toml::key& key, const std::string& dotted,
                          const toml::node& node) -> error::Error {
                        const toml::table* table = node.as_table();
                        if (!table) {
                          std::string what = "type mismatch for ";
                          what.append(i == 0 ? "config.Events" : "config.Notify")
                              .append(": expected table but found ")
                              .append(typeName(node));
                          return tomlFault(key.source().begin.line, dotted, what);
                        }
                        if (i == 0) return overlayEvents(*table, dotted, cfg.Events);
                        return overlayNotify(*table, dotted, cfg.Notify);
                      });
}

// Parses the whole document before applying anything, so a syntax fault is
// reported in preference to a value of the wrong type.
error::Error decode(std::string_view doc, Config& cfg) {
  if (doc.substr(0, 3) == kBom) doc.remove_prefix(3);
  toml::parse_result parsed = toml::parse(doc);
  if (!parsed) return syntaxFault(doc, parsed.error());
  return overlayDocument(parsed.table(), cfg);
}

// ---- the default file ---------------------------------------------------------

void appendBasicString(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if ((c >= 0 && c < 0x20) || c == 0x7F) {
          appendEscaped(out, char32_t(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void appendSwitch(std::string& out, std::string_view key, bool value) {
  out.append("  ").append(key).append(" = ").append(value ? "true" : "false") += '\n';
}

void appendText(std::string& out, std::string_view key, std::string_view value) {
  out.append("  ").append(key).append(" = ");
  appendBasicString(out, value);
  out += '\n';
}

std::string defaultFileText() {
  const Config d = Default();
  std::string out = "[events]\n";
  appendSwitch(out, kEventKeys[0], d.Events.Stop);
  appendSwitch(out, kEventKeys[1], d.Events.Idle);
  appendSwitch(out, kEventKeys[2], d.Events.Tool);
  out += "\n[notify]\n";
  appendText(out, kNotifyKeys[0], d.Notify.Protocol);
  appendText(out, kNotifyKeys[1], d.Notify.TitleTemplate);
  appendText(out, kNotifyKeys[2], d.Notify.BodyStop);
  appendText(out, kNotifyKeys[3], d.Notify.BodyIdle);
  appendText(out, kNotifyKeys[4], d.Notify.BodyTool);
  return out;
}

}  // namespace

Config Default() {
  Config cfg;
  cfg.Events.Stop = true;
  cfg.Notify.Protocol = "osc777";
  cfg.Notify.TitleTemplate = "{agent} — {context}";  // U+2014 EM DASH
  cfg.Notify.BodyStop = "等待输入";
  cfg.Notify.BodyIdle = "空闲 60s+，等待输入";  // U+FF0C FULLWIDTH COMMA
  cfg.Notify.BodyTool = "工具执行完成";
  return cfg;
}

std::string DefaultPath() {
  return fsys::JoinPath({fsys::Getenv("HOME"), ".config", "harbor-bell", "config.toml"});
}

bool Config::EventEnabled(std::string_view event) const {
  if (text::LowerEqualsAscii(event, "stop")) return Events.Stop;
  if (text::LowerEqualsAscii(event, "idle")) return Events.Idle;
  if (text::LowerEqualsAscii(event, "tool")) return Events.Tool;
  return false;
}

std::string Config::BodyForEvent(std::string_view event) const {
  if (text::LowerEqualsAscii(event, "idle")) return Notify.BodyIdle;
  if (text::LowerEqualsAscii(event, "tool")) return Notify.BodyTool;
  return Notify.BodyStop;
}

error::Result<Config> Load(const std::string& path) {
  if (path.empty()) return {Default(), {}};
  // Nothing at the path (a dangling link included) means defaults; any other
  // status failure is left for the read to report in its own words.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return {Default(), {}};
  error::Result<std::string> file = fsys::ReadFile(path);
  if (file.err) return {Config{}, file.err};
  Config cfg = Default();
  if (error::Error err = decode(file.value, cfg)) return {Config{}, err};
  return {std::move(cfg), {}};
}

error::Result<Config> LoadDefault() {
  return Load(DefaultPath());
}

error::Error Config::WriteDefault(const std::string& path) const {
  if (error::Error err = fsys::MkdirAll(fsys::DirName(path), 0755)) return err;
  // Create-exclusive: whatever already stands at the path, a symbolic link
  // included, is never opened, truncated or followed.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    int saved = errno;
    if (saved == EEXIST) return {};
    return fsys::PathError("open", path, saved);
  }
  error::Error err = fsys::WriteAll(fd, defaultFileText(), path);
  close(fd);
  // A partial file would count as existing configuration and block every
  // later attempt to write it whole.
  if (err) unlink(path.c_str());
  return err;
}

}  // namespace config
