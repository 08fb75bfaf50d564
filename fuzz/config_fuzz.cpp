// Fuzzes the configuration loader: the input is the file's content, handed to
// config::Load through an in-memory file. A load either fails with the zero
// record and a one-line error in one of the loader's forms, or succeeds; a
// successful load, written back as plain TOML, must load to the same record.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// A TOML basic string holding s exactly.
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string Serialize(const config::Config& c) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  return std::string("[events]\nstop = ") + flag(c.Events.Stop) +
         "\nidle = " + flag(c.Events.Idle) + "\ntool = " + flag(c.Events.Tool) +
         "\n[notify]\nprotocol = " + Quoted(c.Notify.Protocol) +
         "\ntitle_template = " + Quoted(c.Notify.TitleTemplate) +
         "\nbody_stop = " + Quoted(c.Notify.BodyStop) +
         "\nbody_idle = " + Quoted(c.Notify.BodyIdle) +
         "\nbody_tool = " + Quoted(c.Notify.BodyTool) +
         "\nclaude_in_tmux = " + Quoted(c.Notify.ClaudeInTmux) + "\n";
}

// One in-memory file for the whole run, reached through its /proc path.
class MemFile {
 public:
  MemFile() : fd_(memfd_create("config.toml", 0)) {
    Check(fd_ >= 0, "memfd_create");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  const std::string& Holding(const void* data, size_t size) {
    Check(ftruncate(fd_, 0) == 0, "ftruncate");
    Check(pwrite(fd_, data, size, 0) == ssize_t(size), "pwrite");
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemFile file;
  error::Result<config::Config> got = config::Load(file.Holding(data, size));
  if (!got.ok()) {
    const std::string& msg = got.error().message();
    Check(!msg.empty(), "a failed load says why");
    Check(StartsWith(msg, "toml: line ") || StartsWith(msg, "read "), "error form");
    Check(msg.find('\n') == std::string::npos, "error is one line");
    return 0;
  }
  std::string text = Serialize(got.value());
  error::Result<config::Config> again = config::Load(file.Holding(text.data(), text.size()));
  if (!again.ok())
    fprintf(stderr, "reloading %s: %s\n", text.c_str(), again.error().message().c_str());
  Check(!again.error(), "the record written back loads");
  Check(again.value() == got.value(), "the record written back loads the same");
  return 0;
}
