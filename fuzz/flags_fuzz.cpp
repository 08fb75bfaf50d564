// Fuzzes the flag parser with the two flag sets the program defines. The
// input is split into arguments at NUL bytes; its first byte picks the set.
// Beyond not crashing, a parse must leave a suffix of the arguments over,
// write exactly the listing on help, nothing on success, a message and the
// listing on failure, and the parsed values must come out the same when
// given back in their canonical "--name=value" form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flags/flags.h"
#include "fuzz_check.h"
#include "io/io.h"

namespace {

using fuzzcheck::Check;

struct Parsed {
  flags::FlagSet::Outcome outcome;
  std::string output;
  std::vector<std::string> rest, values;
};

Parsed parseWith(bool install, const std::vector<std::string>& args) {
  io::StringWriter out;
  flags::FlagSet set(install ? "install" : "send", out);
  std::vector<std::string> values;
  Parsed p{};
  if (install) {
    bool& all = set.Bool("all", false, "install all");
    bool& force = set.Bool("force", false, "overwrite existing hooks");
    p.outcome = set.Parse(args);
    values = {all ? "true" : "false", force ? "true" : "false"};
  } else {
    std::string& title = set.String("title", "", "notification title");
    std::string& body = set.String("body", "", "notification body");
    std::string& event = set.String("event", "stop", "event type");
    p.outcome = set.Parse(args);
    values = {title, body, event};
  }
  set.PrintDefaults();  // the listing, appended after whatever Parse wrote
  p.output = out.text();
  p.rest = set.Rest();
  p.values = values;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool install = data[0] & 1;
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += char(data[i]);
    }
  }
  if (size > 1) args.push_back(current);

  Parsed p = parseWith(install, args);
  // The listing printed after parsing is the tail of the output.
  Parsed blank = parseWith(install, {});
  const std::string& listing = blank.output;
  Check(p.output.ends_with(listing), "the listing ends the output");
  std::string written = p.output.substr(0, p.output.size() - listing.size());
  Check(p.rest.size() <= args.size(), "what is left is no longer than what was given");
  for (size_t i = 0; i < p.rest.size(); ++i) {
    Check(p.rest[i] == args[args.size() - p.rest.size() + i], "what is left is a suffix");
  }
  switch (p.outcome) {
    case flags::FlagSet::Outcome::kParsed:
      Check(written.empty(), "a parse writes nothing");
      break;
    case flags::FlagSet::Outcome::kHelp:
      Check(written == listing, "help writes the listing");
      break;
    case flags::FlagSet::Outcome::kFailed:
      Check(written.ends_with("\n" + listing), "a failure writes a message and the listing");
      return 0;
  }
  if (p.outcome != flags::FlagSet::Outcome::kParsed) return 0;

  // The values, given back canonically, parse to the same values.
  std::vector<std::string> canonical;
  const char* names[] = {"all", "force", "title", "body", "event"};
  for (size_t i = 0; i < p.values.size(); ++i) {
    canonical.push_back(std::string("--") + names[install ? i : i + 2] + "=" + p.values[i]);
  }
  Parsed again = parseWith(install, canonical);
  Check(again.outcome == flags::FlagSet::Outcome::kParsed, "the canonical form parses");
  Check(again.values == p.values, "the canonical form gives the same values");
  Check(again.rest.empty(), "the canonical form leaves nothing over");
  return 0;
}
