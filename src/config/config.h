#pragma once

#include <string>
#include <string_view>

#include "error/error.h"

// The program's settings: which events notify, the sequence form, the title
// template and one body text per event, read from one optional TOML file.
//
// The records value-initialise to the ZERO record (every switch false, every
// text empty): `Config{}` is what a failed load returns, never the defaults.
// The defaults come only from Default().
namespace config {

struct Events {
  bool Stop = false;
  bool Idle = false;
  bool Tool = false;
  bool operator==(const Events&) const = default;
};

struct Notify {
  std::string Protocol;
  std::string TitleTemplate;
  std::string BodyStop;
  std::string BodyIdle;
  std::string BodyTool;
  // How the Claude Code hook reaches a terminal inside tmux: "direct" writes
  // to the client terminal itself, every other word hands the sequence back
  // in the reply.
  std::string ClaudeInTmux;
  // Whether notifications are wrapped for another tmux outside: "always",
  // "never", every other word (the default "auto") by the terminal's name.
  std::string OuterTmux;
  // Whether every notification also rings the terminal bell.
  bool Bell = false;
  bool operator==(const Notify&) const = default;
};

struct Config {
  config::Events Events;
  config::Notify Notify;

  // Whether notifications for the event word are on; the word is lower-cased
  // first, and words other than stop, idle and tool answer false.
  bool EventEnabled(std::string_view event) const;
  // The body for the event word, lower-cased first; every word other than
  // idle and tool gets the stop body. Returned as stored, even when empty.
  std::string BodyForEvent(std::string_view event) const;
  // Creates the file at path holding the default settings (whatever this
  // record holds), with its missing directories. Anything already at the path
  // is left untouched and counts as success.
  [[nodiscard]] error::Error WriteDefault(const std::string& path) const;

  bool operator==(const Config&) const = default;
};

Config Default();

// $HOME/.config/harbor-bell/config.toml, cleaned lexically; relative to the
// current directory when HOME is unset or empty.
std::string DefaultPath();

// Reads the file at path over the defaults. An empty path or nothing at the
// path gives the defaults. Any failure holds no record, only the error (a
// caller that carries on takes the zero record, value_or(Config{})):
// the file system's ("open PATH: ...", "read PATH: ..."), or a TOML fault,
// "toml: line N: ..." or "toml: line N (last key "a.b"): ...".
//
// For a syntax fault the last key is the full dotted name of the last key or
// table header completed before the fault's position, as written in the file.
// For a value of the wrong type it is the dotted key of that value. TOML type
// names in messages: string, integer, float, boolean, datetime, date, time,
// array, table.
error::Result<Config> Load(const std::string& path);
error::Result<Config> LoadDefault();

}  // namespace config
