#pragma once

#include <map>
#include <string>
#include <vector>

#include "io/io.h"

// Command-line flags: a named set of text and boolean flags, parsed from the
// front of an argument list. "-name" and "--name" are the same flag; a value
// follows as "-name=value" or, for text flags, as the next word.
namespace flags {

class FlagSet {
 public:
  // output receives the failure messages and the flag listing.
  FlagSet(std::string name, io::Writer& output);

  // Define flags; the returned reference stays valid for the FlagSet's lifetime.
  // Defining a name twice is a programming error and aborts.
  std::string& String(std::string name, std::string default_value, std::string usage);
  bool& Bool(std::string name, bool default_value, std::string usage);

  enum class Outcome { kParsed, kHelp, kFailed };
  // Writes the failure message and the listing on failure, the listing on help.
  [[nodiscard]] Outcome Parse(const std::vector<std::string>& args);
  // The words left over after parsing.
  const std::vector<std::string>& Rest() const { return rest_; }
  // Writes the flag listing.
  void PrintDefaults();

 private:
  struct Flag {
    bool is_bool = false;
    std::string usage;
    std::string text_value;
    std::string text_default;
    bool bool_value = false;
    bool bool_default = false;
  };
  enum class Step { kFlag, kDone, kHelp, kFailed };

  Flag& define(std::string name, Flag flag);
  Step parseOne(size_t& next, const std::vector<std::string>& args);
  Step setValue(Flag& flag, const std::string& name, const std::string* inline_value, size_t& next,
                const std::vector<std::string>& args);
  Step fail(const std::string& message);
  std::string listing() const;

  std::string name_;
  io::Writer& output_;
  std::map<std::string, Flag> flags_;  // by name, in byte order
  std::vector<std::string> rest_;
};

}  // namespace flags
