// Fuzzes the configuration loader: the input is the file's content, handed to
// config::Load through a scratch file. A load either fails with the zero
// record and a one-line error in one of the loader's forms, or succeeds; a
// successful load, written back as plain TOML, must load to the same record.
// The input also makes a bare key holding non-ASCII bytes, which never loads
// wherever it stands, and the text after a line-ending backslash, of which
// only tab, space and line ends are swallowed.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config.h"
#include "fuzz_check.h"
#include "text/text.h"

namespace {

using fuzzcheck::Check;

bool startsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// A TOML basic string holding s exactly.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u";
      text::AppendHex(out, c, 4);
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string serialize(const config::Config& c) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  return std::string("[events]\nstop = ") + flag(c.Events.Stop) +
         "\nidle = " + flag(c.Events.Idle) + "\ntool = " + flag(c.Events.Tool) +
         "\n[notify]\nprotocol = " + quoted(c.Notify.Protocol) +
         "\ntitle_template = " + quoted(c.Notify.TitleTemplate) +
         "\nbody_stop = " + quoted(c.Notify.BodyStop) +
         "\nbody_idle = " + quoted(c.Notify.BodyIdle) +
         "\nbody_tool = " + quoted(c.Notify.BodyTool) +
         "\nclaude_in_tmux = " + quoted(c.Notify.ClaudeInTmux) +
         "\nouter_tmux = " + quoted(c.Notify.OuterTmux) + "\n";
}

bool isBareKeyChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The input's bytes as a bare key: non-ASCII bytes kept, every other byte
// that cannot stand in a bare key made "_". Empty when no byte is non-ASCII.
// (It never starts a document, where a byte-order mark would be skipped.)
std::string nonAsciiBareKey(const uint8_t* data, size_t size) {
  std::string key;
  bool non_ascii = false;
  for (size_t i = 0; i < size; ++i) {
    non_ascii = non_ascii || data[i] >= 0x80;
    key += data[i] >= 0x80 || isBareKeyChar(data[i]) ? char(data[i]) : '_';
  }
  return non_ascii ? key : "";
}

// The input's bytes as the text of a multi-line basic string: quotes,
// backslashes and control characters other than tab and line feed made "_".
std::string multiLineText(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = data[i];
    bool plain =
        c >= 0x80 || c == '\t' || c == '\n' || (c >= 0x20 && c != 0x7F && c != '"' && c != '\\');
    out += plain ? char(c) : '_';
  }
  return out;
}

// One scratch file for the whole run, in a private directory in memory where
// there is one. The loader opens it by its name, as it opens a user's file;
// a /proc/self/fd path would not do, as the loader follows links by name.
class ScratchFile {
 public:
  ScratchFile() {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string dir = base + "/harbor-bell-config-fuzz.XXXXXX";
    Check(mkdtemp(dir.data()) != nullptr, "mkdtemp");
    dir_ = dir;
    path_ = dir + "/config.toml";
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    Check(fd_ >= 0, "open scratch file");
  }
  ~ScratchFile() {
    close(fd_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& Holding(const std::string& content) {
    Check(ftruncate(fd_, 0) == 0, "ftruncate");
    Check(pwrite(fd_, content.data(), content.size(), 0) == ssize_t(content.size()), "pwrite");
    return path_;
  }

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
};

error::Result<config::Config> loadText(const std::string& text) {
  static ScratchFile file;
  return config::Load(file.Holding(text));
}

void checkNonAsciiBareKeys(const uint8_t* data, size_t size) {
  std::string key = nonAsciiBareKey(data, size);
  if (key.empty()) return;
  for (const std::string& doc : {"x = 1\n" + key + " = 1\n", "[events]\n" + key + " = false\n",
                                 "[" + key + "]\n", "[[" + key + "]]\n", "events." + key + " = 1\n",
                                 "[a." + key + "]\n", "events = { " + key + " = false }\n"}) {
    error::Result<config::Config> got = loadText(doc);
    if (got.ok()) fprintf(stderr, "loaded: %s\n", doc.c_str());
    Check(!got.ok(), "a bare key holding a non-ASCII byte never loads");
  }
}

void checkLineEndingBackslash(const uint8_t* data, size_t size) {
  std::string text = multiLineText(data, size);
  if (fuzzcheck::ValidUtf8(text) != text) return;
  error::Result<config::Config> got =
      loadText("[notify]\nbody_stop = \"\"\"\\\n" + text + "\"\"\"\n");
  size_t kept = text.find_first_not_of(" \t\n");
  std::string want = kept == std::string::npos ? "" : text.substr(kept);
  if (!got.ok()) fprintf(stderr, "%s\n", got.error().message().c_str());
  Check(got.ok() && got.value().Notify.BodyStop == want,
        "a line-ending backslash swallows tab, space and line ends only");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkNonAsciiBareKeys(data, size);
  checkLineEndingBackslash(data, size);
  error::Result<config::Config> got =
      loadText(std::string(reinterpret_cast<const char*>(data), size));
  if (!got.ok()) {
    const std::string& msg = got.error().message();
    Check(!msg.empty(), "a failed load says why");
    Check(startsWith(msg, "toml: line ") || startsWith(msg, "read "), "error form");
    Check(msg.find('\n') == std::string::npos, "error is one line");
    return 0;
  }
  std::string text = serialize(got.value());
  error::Result<config::Config> again = loadText(text);
  if (!again.ok())
    fprintf(stderr, "reloading %s: %s\n", text.c_str(), again.error().message().c_str());
  Check(again.ok(), "the record written back loads");
  Check(again.value() == got.value(), "the record written back loads the same");
  return 0;
}
