// Fuzzes the hook payload readers. The first input byte sets the size of the
// pieces the stream hands out (1 to 8 bytes, or all at once); the rest is the
// payload. The value read must not depend on how the bytes arrive, and the
// reader must finish with the bytes it took: handed exactly those, it must
// not ask for more (an agent may keep the pipe open). The payload readers,
// which build only the members they match, must take the same bytes as the
// reader of the whole value and decode to what the whole value decodes to.
// The Claude Code hook then answers the same payload, with the payload's
// bytes as the body text: its reply must be one line that reads back as the
// sequence it carries.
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

void checkClaudeReply(std::string_view payload) {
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

bool samePayload(const hook::claudePayload& a, const hook::claudePayload& b) {
  return a.StopHookActive == b.StopHookActive && a.Message == b.Message;
}

bool samePayload(const hook::cursorPayload& a, const hook::cursorPayload& b) {
  return a.WorkspaceRoots == b.WorkspaceRoots;
}

// Reads the payload with read in pieces, then from exactly the bytes the
// whole value took (a read past them fails the run), and compares both with
// the decoding of the whole value (zero when it did not read).
template <class Payload>
void checkPayload(std::string_view payload, size_t piece, const Payload& want, size_t consumed,
                  bool needs_end, Payload (*read)(io::Reader&)) {
  PieceReader pieces(payload, piece, false);
  Check(samePayload(read(pieces), want), "the payload as the whole value holds it");
  Check(pieces.consumed() >= consumed, "the bytes of the whole value");
  PieceReader exact(payload.substr(0, consumed), 1, !needs_end);
  Check(samePayload(read(exact), want), "the bytes taken suffice for the payload");
  Check(exact.consumed() == consumed, "the same bytes taken");
}

void checkPayloads(std::string_view payload, size_t piece, const error::Result<json::Value>& whole,
                   size_t consumed) {
  const json::Value none;
  const json::Value& v = whole.ok() ? whole.value() : none;
  // A number at the top level, or a value cut short, ends only where the
  // input does: then the reader rightly asks again.
  const bool needs_end = consumed == payload.size() && (!whole.ok() || v.is_number());
  checkPayload(payload, piece, hook::decodeClaudePayload(v), consumed, needs_end,
               hook::readClaudePayload);
  checkPayload(payload, piece, hook::decodeCursorPayload(v), consumed, needs_end,
               hook::readCursorPayload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = data[0] % 9 == 0 ? size : data[0] % 9;
  std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  checkClaudeReply(payload);

  PieceReader bytes(payload, 1, false);
  error::Result<json::Value> c = json::ReadValue(bytes);
  checkPayloads(payload, piece, c, bytes.consumed());

  PieceReader whole(payload, payload.size() + 1, false);
  error::Result<json::Value> a = json::ReadValue(whole);
  PieceReader pieces(payload, piece, false);
  error::Result<json::Value> b = json::ReadValue(pieces);
  Check(a.ok() == b.ok() && a.ok() == c.ok(), "success does not depend on the pieces");
  if (!a.ok()) return 0;
  Check(fuzzcheck::Same(a.value(), b.value()), "the value does not depend on the pieces");
  Check(fuzzcheck::Same(a.value(), c.value()), "byte by byte, the same value");
  // A number at the top level ends only at the byte after it, which at the
  // end of the input is the end itself: then the reader rightly asks again.
  bool needs_end = c.value().is_number() && bytes.consumed() == payload.size();
  PieceReader exact(payload.substr(0, bytes.consumed()), 1, !needs_end);
  error::Result<json::Value> d = json::ReadValue(exact);
  Check(d.ok() && fuzzcheck::Same(a.value(), d.value()), "the bytes taken suffice");
  return 0;
}
