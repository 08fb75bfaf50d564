// Fuzzes the hook payload reader. The first input byte sets the size of the
// pieces the stream hands out (1 to 8 bytes, or all at once); the rest is the
// payload. The value read must not depend on how the bytes arrive, and the
// reader must finish with the bytes it took: handed exactly those, it must
// not ask for more (an agent may keep the pipe open). The Claude Code hook
// then answers the same payload, with the payload's bytes as the body text:
// its reply must be one line that reads back as the sequence it carries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/config.h"
#include "fuzz_check.h"
#include "hook/claude.h"
#include "hook/payload.h"
#include "io/io.h"
#include "json/json.h"
#include "notify/osc.h"

using fuzzcheck::Check;

namespace {

// Hands out text in pieces of at most piece bytes; once it is all out, either
// reports the end or, when hang is set, fails the run: a real pipe would block.
class NoTmux : public proc::Runner {
 public:
  error::Result<std::string> Output(const std::vector<std::string>&) override {
    return error::Error("exit status 1");
  }
};

void CheckClaudeReply(std::string_view payload) {
  config::Config cfg = config::Default();
  cfg.Notify.TitleTemplate = "t";
  cfg.Notify.BodyStop = std::string(payload);
  io::StringReader in{std::string(payload)};
  io::StringWriter out;
  NoTmux runner;
  Check(hook::RunClaude(in, cfg, "stop", out, runner).ok(), "the reply is written");
  Check(out.writes() == 1, "in one write");
  const std::string& reply = out.text();
  Check(!reply.empty() && reply.find('\n') == reply.size() - 1, "one line");
  io::StringReader again{std::string(payload)};
  if (hook::readClaudePayload(again).StopHookActive) {
    Check(reply == "{}\n", "the empty reply");
    return;
  }
  error::Result<json::Value> v = json::Parse(reply);
  Check(v.ok() && v.value().is_object() && v.value().object.size() == 1, "a one-member object");
  const json::Value* seq = v.value().Find("terminalSequence");
  std::string want = notify::BuildSequence("osc777", "t", payload);
  Check(seq && seq->is_string() && seq->str == fuzzcheck::ValidUtf8(want), "the sequence");
}

class PieceReader : public io::Reader {
 public:
  PieceReader(std::string_view text, size_t piece, bool hang)
      : text_(text), piece_(piece), hang_(hang) {}
  error::Result<size_t> Read(char* buf, size_t size) override {
    Check(size > 0, "reads ask for at least one byte");
    if (pos_ == text_.size()) Check(!hang_, "no read after the value has ended");
    size_t n = std::min({size, piece_, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t consumed() const { return pos_; }

 private:
  std::string_view text_;
  size_t piece_;
  bool hang_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = data[0] % 9 == 0 ? size : data[0] % 9;
  std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  CheckClaudeReply(payload);

  PieceReader whole(payload, payload.size() + 1, false);
  error::Result<json::Value> a = json::ReadValue(whole);
  PieceReader pieces(payload, piece, false);
  error::Result<json::Value> b = json::ReadValue(pieces);
  Check(a.ok() == b.ok(), "success does not depend on the pieces");
  if (!a.ok()) return 0;
  Check(fuzzcheck::Same(a.value(), b.value()), "the value does not depend on the pieces");

  PieceReader bytes(payload, 1, false);
  error::Result<json::Value> c = json::ReadValue(bytes);
  Check(c.ok() && fuzzcheck::Same(a.value(), c.value()), "byte by byte, the same value");
  // A number at the top level ends only at the byte after it, which at the
  // end of the input is the end itself: then the reader rightly asks again.
  bool needs_end = c.value().is_number() && bytes.consumed() == payload.size();
  PieceReader exact(payload.substr(0, bytes.consumed()), 1, !needs_end);
  error::Result<json::Value> d = json::ReadValue(exact);
  Check(d.ok() && fuzzcheck::Same(a.value(), d.value()), "the bytes taken suffice");

  // The decoders take whatever the value holds.
  (void)hook::decodeClaudePayload(a.value());
  (void)hook::decodeCursorPayload(a.value());
  return 0;
}
