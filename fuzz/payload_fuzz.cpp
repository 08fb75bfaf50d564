// Fuzzes the reader of streams and the hook payload readers. The first input
// byte sets the size of the pieces the stream hands out (1 to 8 bytes, or all
// at once); the rest is the payload. The reader must accept exactly what
// Parse accepts of the bytes it took, whatever the pieces, and must finish
// with those bytes: handed exactly those, it must not ask for more (an agent
// may keep the pipe open). The payload readers must take the same bytes and
// give what the tree Parse makes of them gives, and hold no more than a
// bound that does not grow with the input: the large payloads of the
// oracle's blind spots are checked once, read from a generator. The Claude
// Code hook then answers the payload, with the payload's bytes as the body
// text: its reply must be one line that reads back as the sequence it
// carries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/config.h"
#include "fuzz_check.h"
#include "heap_peak.h"
#include "hook/claude.h"
#include "hook/payload.h"
#include "io/io.h"
#include "json/json.h"
#include "notify/osc.h"
#include "text/text.h"

using fuzzcheck::Check;

namespace {

// The most a payload reader may hold: its 64 KiB read buffer, the first
// workspace root while its string grows (the old and the new block), and a
// little besides.
constexpr size_t kHeapBound = 64 * 1024 + 3 * hook::kMaxWorkspaceRoot + 16 * 1024;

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
  Check(v.ok() && v.value().is_object() && v.value().members().size() == 1, "a one-member object");
  const json::Value* seq = v.value().Find("terminalSequence");
  std::string want = notify::BuildSequence("osc777", "t", payload);
  Check(seq && seq->is_string() && seq->str() == fuzzcheck::ValidUtf8(want), "the sequence");
}

// Hands out text in pieces of at most piece bytes; once it is all out, either
// reports the end or, when hang is set, fails the run: a real pipe would block.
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

// A string as the stream decodes it: a string held as its literal decodes
// leniently.
std::string lenient(const json::Value& v) {
  const std::string held = v.str();
  if (held.empty() || held[0] != json::kLiteralMark) return held;
  const std::string quoted = "\"" + held.substr(1) + "\"";
  json::Stream in(quoted);
  std::string out;
  in.ReadString(out, size_t(-1));
  return out;
}

// The payloads as the tree of the whole value gives them.
hook::claudePayload claudeOf(json::Value& v) {
  hook::claudePayload p;
  for (const auto& [key, value] : v.members()) {
    if (text::EqualFoldAscii(key, "stop_hook_active") && value.is_bool()) {
      p.StopHookActive = value.boolean();
    }
  }
  return p;
}

hook::cursorPayload cursorOf(json::Value& v) {
  hook::cursorPayload p;
  for (const auto& [key, value] : v.members()) {
    if (!text::EqualFoldAscii(key, "workspace_roots") || !value.is_array()) continue;
    const std::vector<json::Value> roots = value.elements();
    p.HasWorkspaceRoot = !roots.empty();
    p.WorkspaceRoot = roots.empty() || !roots[0].is_string() ? "" : lenient(roots[0]);
    if (p.WorkspaceRoot.size() > hook::kMaxWorkspaceRoot) p.WorkspaceRoot.clear();
  }
  return p;
}

bool samePayload(const hook::claudePayload& a, const hook::claudePayload& b) {
  return a.StopHookActive == b.StopHookActive;
}

bool samePayload(const hook::cursorPayload& a, const hook::cursorPayload& b) {
  return a.HasWorkspaceRoot == b.HasWorkspaceRoot && a.WorkspaceRoot == b.WorkspaceRoot;
}

// Reads the payload with read in pieces, then from exactly the bytes the
// stream took (a read past them fails the run), and compares both with the
// payload of the whole value, within the heap bound.
template <class Payload>
void checkPayload(std::string_view payload, size_t piece, const Payload& want, size_t consumed,
                  bool needs_end, Payload (*read)(io::Reader&)) {
  PieceReader pieces(payload, piece, false);
  heappeak::Watch heap;
  Check(samePayload(read(pieces), want), "the payload as the whole value holds it");
  Check(heap.Peak() <= kHeapBound, "the payload reader holds no more than its bound");
  Check(pieces.consumed() >= consumed, "the bytes of the whole value");
  PieceReader exact(payload.substr(0, consumed), 1, !needs_end);
  Check(samePayload(read(exact), want), "the bytes taken suffice for the payload");
  Check(exact.consumed() == consumed, "the same bytes taken");
}

// Hands out head, then unit count times, then tail, never holding more.
class Generator : public io::Reader {
 public:
  Generator(std::string head, std::string unit, size_t count, std::string tail)
      : parts_{std::move(head), std::move(unit), std::move(tail)}, count_(count) {}
  error::Result<size_t> Read(char* buf, size_t size) override {
    while (part_ < 3 && at_ == parts_[part_].size()) {
      at_ = 0;
      if (part_ != 1 || ++done_ >= count_) ++part_;
    }
    if (part_ == 3) return size_t(0);
    const size_t n = std::min(size, parts_[part_].size() - at_);
    std::memcpy(buf, parts_[part_].data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string parts_[3];
  size_t count_;
  size_t part_ = 0, at_ = 0, done_ = 0;
};

// Payloads far larger than the fuzzer makes, of the shapes that once made
// the hooks large: a long "message", one of many elements, many duplicate
// keys, many workspace roots, a first root beyond the bound, and runs of
// lone surrogate escapes, as a "message" and as a first root.
void checkLargePayloads() {
  const struct {
    const char *head, *unit, *tail;
    size_t count;
  } cases[] = {
      {R"({"message":")", "xxxxxxxxxxxxxxxx", R"(","stop_hook_active":true})", 1 << 20},
      {R"({"message":[)", "0,", R"(0],"stop_hook_active":true})", 1 << 20},
      {"{", R"("message":"m",)", R"("stop_hook_active":true})", 1 << 18},
      {R"({"stop_hook_active":true,"workspace_roots":[)", R"("/r",)", R"("/r"]})", 1 << 18},
      {R"({"stop_hook_active":true,"workspace_roots":[")", "rrrrrrrrrrrrrrrr", R"("]})", 1 << 16},
      {R"({"message":")", R"(\ud800\ud800\ud800\ud800)", R"(","stop_hook_active":true})", 1 << 18},
      {R"({"stop_hook_active":true,"workspace_roots":[")", R"(\ud800\ud800\ud800\ud800)", R"("]})",
       1 << 16},
  };
  for (const auto& c : cases) {
    Generator claude(c.head, c.unit, c.count, c.tail);
    heappeak::Watch heap;
    Check(hook::readClaudePayload(claude).StopHookActive, "the large payload is read");
    Check(heap.Peak() <= kHeapBound, "a large payload stays within the bound");
    Generator cursor(c.head, c.unit, c.count, c.tail);
    heappeak::Watch again;
    const hook::cursorPayload p = hook::readCursorPayload(cursor);
    Check(again.Peak() <= kHeapBound, "a large payload stays within the bound");
    Check(p.WorkspaceRoot == (std::string(c.unit) == R"("/r",)" ? "/r" : ""), "the first root");
  }
}

}  // namespace

// The large payloads are checked once, before fuzzing starts: they take
// seconds under the sanitizers, which no input's time limit should count.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  checkLargePayloads();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = data[0] % 9 == 0 ? size : data[0] % 9;
  std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  checkClaudeReply(payload);

  // Byte by byte, then in pieces: the same outcome and the same end.
  PieceReader bytes(payload, 1, false);
  json::Stream byte_stream(bytes);
  byte_stream.Skip();
  PieceReader pieces(payload, piece, false);
  json::Stream piece_stream(pieces);
  piece_stream.Skip();
  const bool ok = byte_stream.error().ok();
  Check(ok == piece_stream.error().ok(), "success does not depend on the pieces");
  if (ok) Check(byte_stream.offset() == piece_stream.offset(), "the value ends at one place");
  // What the stream accepts, Parse accepts, and nothing else.
  const size_t end = byte_stream.offset();
  error::Result<json::Value> whole = json::Parse(payload.substr(0, end));
  Check(ok == whole.ok(), "Parse accepts the value the stream read, and only that");
  if (!ok && piece == size) {
    Check(piece_stream.error().message() == json::Parse(payload).error().message(),
          "the error Parse gives");
  }

  json::Value none;
  json::Value& v = ok ? whole.value() : none;
  const size_t consumed = bytes.consumed();
  // A number at the top level, or a value cut short, ends only where the
  // input does: then the reader rightly asks again.
  const bool needs_end = consumed == payload.size() && (!ok || v.is_number());
  checkPayload(payload, piece, claudeOf(v), consumed, needs_end, hook::readClaudePayload);
  checkPayload(payload, piece, cursorOf(v), consumed, needs_end, hook::readCursorPayload);
  return 0;
}
