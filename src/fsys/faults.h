#pragma once

#include <cstddef>

// A test hook at the file-system edge: the calls that write a file whole go
// through here, so that the tests can make any of them fail, or behave as on
// a file system without RENAME_EXCHANGE, O_TMPFILE, leases or space
// reservation. Without injected faults each is the plain system call.
namespace fsys {

enum class Step {
  kTmpFile,   // open with O_TMPFILE
  kExchange,  // renameat2 with RENAME_EXCHANGE
  kLease,     // fcntl F_SETLEASE
  kWrite,     // write of a file's content
  kSync,      // fsync of a file
  kRename,    // any other rename
  kLink,      // linkat
  kTruncate,  // ftruncate
  kReserve,   // fallocate
  kCount,
};

// From now on, count calls of step from call number first on (counting
// from 1) fail with err; first 0 or count 0: every call from there on. For
// kWrite, room bytes in all still go through before the failing calls fail
// (a disk that fills up); without room they fail before writing a byte.
void InjectFault(Step step, int err, int first = 0, int count = 1, size_t room = 0);
// Back to the plain system calls.
void ClearFaults();

// The errno that this call of step is to fail with, or 0 to carry it out.
int FaultAt(Step step);
// For a failing call of step that would write size bytes: how many of them
// go through first, taken from the room left.
size_t FaultRoom(Step step, size_t size);

}  // namespace fsys
