#include "tmux/tmux.h"

#include <optional>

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
  if (layers < 1) return std::string(seq);
  std::string out = WrapPassthrough(seq);
  for (long i = 1; i < layers; ++i) {
    std::string outer(kPrefix.substr(0, kPrefix.size() - 1));
    outer.reserve(outer.size() + 2 * out.size() + kSuffix.size());
    for (char c : out) {
      outer += c;
      if (c == '\x1b') outer += c;
    }
    out = outer.append(kSuffix);
  }
  return out;
}

bool NamesTmux(std::string_view term) {
  for (std::string_view name : {"tmux", "screen"}) {
    if (term.starts_with(name) && (term.size() == name.size() || term[name.size()] == '-')) {
      return true;
    }
  }
  return false;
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

namespace {

// The values are asked for in this order, each through the q: modifier,
// which puts a backslash before every "|" and backslash inside it; the
// values are joined by a bare "|". A separator that is a control character
// would not do: a client outside a UTF-8 locale gets every control
// character, and every byte outside printable ASCII, as "_".
struct Field {
  bool Questions::*asked;
  std::string Answers::*answer;
  std::string_view name;
};
constexpr Field kFields[] = {
    {&Questions::WindowName, &Answers::WindowName, "window_name"},
    {&Questions::ClientTTY, &Answers::ClientTTY, "client_tty"},
    {&Questions::ClientTermname, &Answers::ClientTermname, "client_termname"},
    {&Questions::PaneTTY, &Answers::PaneTTY, "pane_tty"},
};
constexpr char kSeparator = '|';

// The values of the answer, the escapes taken off; none when the answer
// does not hold exactly count of them.
std::optional<std::vector<std::string>> splitAnswer(std::string_view out, size_t count) {
  std::vector<std::string> values(1);
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\\' && i + 1 < out.size()) {
      values.back() += out[++i];
    } else if (out[i] == kSeparator) {
      values.emplace_back();
    } else {
      values.back() += out[i];
    }
  }
  if (values.size() != count) return std::nullopt;
  return values;
}

}  // namespace

Answers Ask(const Questions& questions, proc::Runner& runner) {
  Answers answers;
  if (!InTmux()) return answers;
  std::string format;
  std::vector<std::string Answers::*> asked;
  for (const Field& field : kFields) {
    if (!(questions.*field.asked)) continue;
    if (!format.empty()) format += kSeparator;
    format.append("#{q:").append(field.name).append("}");
    asked.push_back(field.answer);
  }
  if (asked.empty()) return answers;
  std::vector<std::string> args = {"display-message"};
  // Without a target tmux describes the pane its client shows, which is not
  // the agent's own when the agent runs in a window out of view.
  std::string pane = env::Get("TMUX_PANE");
  if (!pane.empty()) args.insert(args.end(), {"-t", pane});
  args.insert(args.end(), {"-p", format});
  error::Result<std::string> out = Query(std::move(args), runner);
  if (!out.ok()) return answers;
  std::optional<std::vector<std::string>> values = splitAnswer(out.value(), asked.size());
  if (!values) return answers;
  for (size_t i = 0; i < asked.size(); ++i) {
    answers.*asked[i] = std::string(text::TrimSpace((*values)[i]));
  }
  return answers;
}

error::Result<std::string> ClientTTY(proc::Runner& runner) {
  return Query({"display-message", "-p", "#{client_tty}"}, runner);
}

error::Result<std::string> ClientTermname(proc::Runner& runner) {
  return Query({"display-message", "-p", "#{client_termname}"}, runner);
}

std::string OuterTmuxName(std::string_view client_tty, proc::Runner& runner) {
  std::string termname;
  if (OuterTmuxNeedsTermname() && !client_tty.empty()) {
    termname = ClientTermname(runner).value_or("");
  }
  return OuterTmuxName(client_tty, termname);
}

std::string OuterTmuxName(std::string_view client_tty, std::string_view client_termname) {
  if (!env::Get("STY").empty()) return "";
  std::string name;
  if (!InTmux()) {
    name = env::Get("TERM");
  } else if (!client_tty.empty()) {
    name = std::string(client_termname);
  }
  return NamesTmux(name) ? name : "";
}

bool OuterTmuxNeedsTermname() {
  return InTmux() && env::Get("STY").empty();
}

namespace {

// show-options prints "allow-passthrough VALUE" for a value set at the scope
// asked and nothing for one that is not, so a line naming the next scope
// stands between the answers.
std::vector<std::string> passthroughQuery() {
  std::vector<std::string> pane;
  if (std::string id = env::Get("TMUX_PANE"); !id.empty()) pane = {"-t", id};
  std::vector<std::string> args = {"show-options", "-p"};
  args.insert(args.end(), pane.begin(), pane.end());
  args.insert(args.end(), {"allow-passthrough", ";", "display-message", "-p", "window", ";",
                           "show-options", "-w"});
  args.insert(args.end(), pane.begin(), pane.end());
  args.insert(args.end(), {"allow-passthrough", ";", "display-message", "-p", "global", ";",
                           "show-options", "-gw", "allow-passthrough"});
  return args;
}

}  // namespace

PassthroughStatus AllowPassthroughEnabled(proc::Runner& runner) {
  if (!InTmux()) return {true, "", "global", {}};
  error::Result<std::string> r = Query(passthroughQuery(), runner);
  if (!r.ok()) return {false, "", "global", r.error()};
  constexpr std::string_view kName = "allow-passthrough ";
  std::string scope = "pane";
  std::optional<PassthroughStatus> found;
  std::string_view lines = r.value();
  while (!lines.empty()) {
    size_t end = lines.find('\n');
    std::string_view line = text::TrimSpace(lines.substr(0, end));
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    if (line == "window" || line == "global") {
      scope = line;
    } else if (line.starts_with(kName) && !found) {
      std::string value(text::TrimSpace(line.substr(kName.size())));
      found = PassthroughStatus{value == "on" || value == "all", value, scope, {}};
    }
  }
  // A tmux that printed no value at all, not even the global one.
  if (!found) return {false, "", "global", {}};
  return *found;
}

}  // namespace tmux
