#pragma once

#include <signal.h>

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

// A read lease on a file opened read-only, held while alive. Once granted,
// any process that opens the file for writing or truncates it breaks the
// lease and waits in the kernel until the lease is given back, before it
// can change a byte; WriterCame() shows that such a process came.
class HeldReadLease {
 public:
  explicit HeldReadLease(int fd);
  HeldReadLease(const HeldReadLease&) = delete;
  HeldReadLease& operator=(const HeldReadLease&) = delete;
  ~HeldReadLease();

  // kRefused: the file is open for writing elsewhere.
  Lease state() const { return state_; }
  // Whether a process has begun to write the file since the lease was
  // granted, or had it open for writing when it was asked for. Without
  // leases (kUnknown), false.
  bool WriterCame() const;

 private:
  int fd_;
  Lease state_;
  struct sigaction old_sigio_;
};

}  // namespace fsys
