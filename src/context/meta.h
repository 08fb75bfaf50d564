#pragma once

#include <string>
#include <string_view>

#include "proc/proc.h"
#include "tmux/tmux.h"

// The notification context: which agent is asking, about which directory and
// which tmux window, and the rendering of the title template from it.
namespace context {

struct Meta {
  std::string Agent;
  std::string CWD;      // full path of the directory the notification is about
  std::string Context;  // the tmux window name
  std::string Event;

  // The text that replaces "{context}": window, else Context, else the last
  // element of CWD (or of the working directory when CWD is empty), else
  // "unknown". Never empty.
  std::string ResolveContext(std::string_view window) const;
};

// Builds the context from HARBOR_BELL_AGENT, HARBOR_BELL_CWD and
// HARBOR_BELL_EVENT (empty counts as unset), the working directory and, inside
// tmux, the window name. An agent name from HARBOR_BELL_AGENT is cleaned by
// SanitizeContext. Runs at most one tmux process.
Meta MetaFromEnv(std::string_view agent, std::string_view event);
Meta MetaFromEnv(std::string_view agent, std::string_view event, proc::Runner& runner);
// The same with the window name taken from what tmux already answered, for a
// command that asks tmux once for everything it needs; runs no process.
Meta MetaFromEnv(std::string_view agent, std::string_view event, const tmux::Answers& answers);

// The name of the tmux window that holds the pane TMUX_PANE names (the
// current window when it is unset or empty), trimmed; empty outside tmux or
// when tmux cannot answer.
std::string TmuxWindowName();
std::string TmuxWindowName(proc::Runner& runner);

// The template with every "{agent}" replaced by m.Agent, then every
// "{context}" by the resolved context text made safe for a terminal.
std::string Render(std::string_view tmpl, const Meta& m);

// The context text, or an agent name from the environment, with every control
// character (C0, DEL, C1) and every byte that starts no well-formed UTF-8
// character replaced by "?", so that text from outside cannot end the
// notification's escape sequence early.
std::string SanitizeContext(std::string_view context_text);

// PWD when it is absolute and names the same directory as ".", else the
// system's answer; empty when neither gives an absolute path.
std::string WorkingDirectory();

}  // namespace context
