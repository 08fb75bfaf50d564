#pragma once

#include <string>
#include <string_view>

namespace config {

// What a document prefix shows of its keys, for the messages of syntax
// faults. Keys are full dotted names as written in the file.
struct KeyScan {
  static constexpr size_t kNone = std::string_view::npos;

  // The last key or table header the prefix completes; empty when none.
  std::string last_key;
  // Where the last complete table header starts (its "["), and the last key
  // completed before it.
  size_t header = kNone;
  std::string key_before_header;
  // Where a key written as a multi-line string starts, a fault of its own:
  // the scan stops there. Dotted when other parts of the key come before it.
  size_t multiline_key = kNone;
  bool multiline_key_dotted = false;
};

// Scans the prefix without judging its syntax (the reader has done that); it
// only has to stay in step with well-formed text up to the fault.
KeyScan ScanKeys(std::string_view prefix);

}  // namespace config
