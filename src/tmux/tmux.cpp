#include "tmux/tmux.h"

#include "env/env.h"
#include "text/text.h"

namespace tmux {
namespace {

constexpr std::string_view kPrefix = "\x1bPtmux;\x1b";
constexpr std::string_view kSuffix = "\x1b\\";

}  // namespace

std::string WrapPassthrough(std::string_view seq) {
  std::string out;
  out.reserve(kPrefix.size() + seq.size() + kSuffix.size());
  out.append(kPrefix).append(seq).append(kSuffix);
  return out;
}

std::string WrapPassthroughLayers(std::string_view seq, long layers) {
  std::string out(seq);
  for (long i = 0; i < layers; ++i) out = WrapPassthrough(out);
  return out;
}

bool InTmux() {
  return !env::Get("TMUX").empty();
}

error::Result<std::string> Query(std::vector<std::string> args, proc::Runner& runner) {
  if (!InTmux()) return {};
  args.insert(args.begin(), "tmux");
  error::Result<std::string> r = runner.Output(args);
  if (!r.ok()) return r.error();
  return std::string(text::TrimSpace(r.value()));
}

error::Result<std::string> ClientTTY(proc::Runner& runner) {
  return Query({"display-message", "-p", "#{client_tty}"}, runner);
}

PassthroughStatus AllowPassthroughEnabled(proc::Runner& runner) {
  if (!InTmux()) return {true, "", {}};
  error::Result<std::string> r = Query({"show-option", "-gv", "allow-passthrough"}, runner);
  if (!r.ok()) return {false, "", r.error()};
  bool enabled = r.value() == "on" || r.value() == "all";
  return {enabled, std::move(r.value()), {}};
}

}  // namespace tmux
