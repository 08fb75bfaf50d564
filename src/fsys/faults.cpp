/*
 * Keeps one planned fault per step in global state and decides, by counting calls, which of them
 * fail.
 */
#include "fsys/faults.h"

#include <algorithm>
#include <array>

namespace fsys {
namespace {

struct Fault {
  int err = 0;
  int first = 0;
  int count = 0;
  int calls = 0;
  size_t room = 0;
};

std::array<Fault, size_t(Step::kCount)> faults{};
bool anyFault = false;

}  // namespace

void InjectFault(Step step, int err, int first, int count, size_t room) {
  // first 0 also sets count to 0, which FaultAt reads as no upper limit.
  faults[size_t(step)] = Fault{err, first, first == 0 ? 0 : count, 0, room};
  anyFault = true;
}

void ClearFaults() {
  faults = {};
  anyFault = false;
}

int FaultAt(Step step) {
  if (!anyFault) return 0;
  Fault& f = faults[size_t(step)];
  if (f.err == 0) return 0;
  ++f.calls;
  // With first 2 and count 3, calls 2, 3 and 4 fail and call 5 goes through.
  const bool on = f.calls >= f.first && (f.count == 0 || f.calls < f.first + f.count);
  return on ? f.err : 0;
}

size_t FaultRoom(Step step, size_t size) {
  Fault& f = faults[size_t(step)];
  const size_t through = std::min(size, f.room);
  f.room -= through;
  return through;
}

}  // namespace fsys
