/*
 * Matches argument words against a table of defined flags and writes the results into it. Parse
 * repeats parseOne while it returns kFlag; parseOne splits a word into a name and an optional
 * inline value, and setValue stores that value in the Flag entry. Callers read it through the
 * reference they got when defining the flag, so flags must be defined before Parse. Values set
 * before a failure or a help request stay set, and a later Parse starts from them, not from the
 * defaults.
 */
#include "flags/flags.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "text/text.h"

namespace flags {
namespace {

// The accepted spellings of a boolean value; false when value is none of them.
bool parseBool(std::string_view value, bool& out) {
  // Spellings match exactly, so "yes" and "tRUE" are rejected. out is written only on a match, so
  // a rejected value leaves the flag as it was.
  for (std::string_view word : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (value == word) {
      out = true;
      return true;
    }
  }
  for (std::string_view word : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (value == word) {
      out = false;
      return true;
    }
  }
  return false;
}

// Lines after the first of a help text line up under its first line.
std::string indentUsage(std::string_view usage) {
  std::string out;
  for (char c : usage) {
    out += c;
    // A final newline is indented too, so a default appended after the help text lands on a line
    // of its own.
    if (c == '\n') out += "    \t";
  }
  return out;
}

}  // namespace

FlagSet::FlagSet(std::string name, io::Writer& output) : name_(std::move(name)), output_(output) {}

FlagSet::Flag& FlagSet::define(std::string name, Flag flag) {
  // Map nodes do not move when others are added, which keeps the returned references valid. On a
  // duplicate name, it points at the entry already there.
  auto [it, inserted] = flags_.emplace(std::move(name), std::move(flag));
  if (!inserted) {
    (void)output_.Write(name_ + " flag redefined: " + it->first + "\n");
    std::abort();
  }
  return it->second;
}

std::string& FlagSet::String(std::string name, std::string default_value, std::string usage) {
  Flag flag;
  flag.usage = std::move(usage);
  // Copied here before the next line moves default_value away.
  flag.text_value = default_value;
  flag.text_default = std::move(default_value);
  return define(std::move(name), std::move(flag)).text_value;
}

bool& FlagSet::Bool(std::string name, bool default_value, std::string usage) {
  Flag flag;
  flag.is_bool = true;
  flag.usage = std::move(usage);
  flag.bool_value = default_value;
  flag.bool_default = default_value;
  return define(std::move(name), std::move(flag)).bool_value;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  size_t next = 0;
  Step step = Step::kFlag;
  while (step == Step::kFlag) step = parseOne(next, args);
  // What is left depends on where parseOne stopped: an undefined "-x=1" is already passed and
  // dropped, while a malformed "---title" is still at next and stays in the rest.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  if (step == Step::kHelp) return Outcome::kHelp;
  return step == Step::kFailed ? Outcome::kFailed : Outcome::kParsed;
}

// Reads one flag starting at args[next], advancing next past the words it uses.
FlagSet::Step FlagSet::parseOne(size_t& next, const std::vector<std::string>& args) {
  if (next == args.size()) return Step::kDone;
  const std::string& s = args[next];
  // An empty word, a lone "-" or a plain word ends the flags and stays in the rest, whereas "--"
  // below is consumed.
  if (s.size() < 2 || s[0] != '-') return Step::kDone;
  if (s == "--") {
    ++next;
    return Step::kDone;
  }
  std::string name = s.substr(s[1] == '-' ? 2 : 1);
  if (name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
  ++next;
  std::string value;
  // Null means no "=" was given, which keeps "-title" apart from "-title=" with its empty value.
  const std::string* inline_value = nullptr;
  // Splits at the first "=" only: "title=a=b" gives name "title" and value "a=b".
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    inline_value = &value;
    name.resize(eq);
  }
  auto it = flags_.find(name);
  // Defined flags are looked up before the built-in help, so a set can define its own "help" or
  // "h".
  if (it != flags_.end()) return setValue(it->second, name, inline_value, next, args);
  if (name == "help" || name == "h") {
    PrintDefaults();
    return Step::kHelp;
  }
  return fail("flag provided but not defined: -" + name);
}

FlagSet::Step FlagSet::setValue(Flag& flag, const std::string& name,
                                const std::string* inline_value, size_t& next,
                                const std::vector<std::string>& args) {
  if (flag.is_bool) {
    // A boolean never takes the next word as its value.
    if (!inline_value) {
      flag.bool_value = true;
    } else if (!parseBool(*inline_value, flag.bool_value)) {
      return fail("invalid boolean value " + text::Quote(*inline_value) + " for -" + name +
                  ": parse error");
    }
    return Step::kFlag;
  }
  if (inline_value) {
    flag.text_value = *inline_value;
  } else if (next < args.size()) {
    flag.text_value = args[next++];  // whatever it is, even a word starting with "-"
  } else {
    return fail("flag needs an argument: -" + name);
  }
  return Step::kFlag;
}

FlagSet::Step FlagSet::fail(const std::string& message) {
  (void)output_.Write(message + "\n" + listing());
  return Step::kFailed;
}

void FlagSet::PrintDefaults() {
  (void)output_.Write(listing());
}

std::string FlagSet::listing() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    // Two spaces, a dash and a one-byte name make 4, the limit for staying on one line; "  -ab" is
    // 5. The size is in bytes, so a single two-byte character also breaks the line.
    std::string entry = "  -" + name;
    if (!flag.is_bool) entry += " string";
    // A one-letter boolean keeps its help text on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    entry += indentUsage(flag.usage);
    if (!flag.is_bool && !flag.text_default.empty()) {
      entry += " (default " + text::Quote(flag.text_default) + ")";
    }
    if (flag.is_bool && flag.bool_default) entry += " (default true)";
    out += entry + "\n";
  }
  return out;
}

}  // namespace flags
