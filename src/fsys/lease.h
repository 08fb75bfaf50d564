#pragma once

// Telling whether other processes have a file open, through a lease taken
// and given back at once: a read lease is refused while any process has the
// file open for writing, a write lease while any has it open at all.
namespace fsys {

enum class Lease {
  kGranted,
  kRefused,
  kUnknown,  // no lease to be had here (a file of another owner, a file system without leases)
};

// Tries a lease of type (F_RDLCK or F_WRLCK) on fd and gives it back.
Lease TryLease(int fd, int type);

}  // namespace fsys
