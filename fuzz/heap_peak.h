#pragma once

// Counts the heap a fuzz target's code holds, for checks that memory stays
// within a bound, through the sanitizer allocator's hooks (the targets are
// always built with AddressSanitizer). Include it in one file of a target.
#include <sanitizer/allocator_interface.h>

#include <cstddef>

namespace heappeak {

inline size_t live = 0;
inline size_t peak = 0;

// The most held at once since the call, beyond what was held at the call.
class Watch {
 public:
  Watch() : base_(live) { peak = live; }
  size_t Peak() const { return peak - base_; }

 private:
  size_t base_;
};

}  // namespace heappeak

extern "C" {

void __sanitizer_malloc_hook(const volatile void*, size_t size) {
  heappeak::live += size;
  if (heappeak::live > heappeak::peak) heappeak::peak = heappeak::live;
}

void __sanitizer_free_hook(const volatile void* p) {
  heappeak::live -= __sanitizer_get_allocated_size(const_cast<const void*>(p));
}
}
