#pragma once

#include <signal.h>

// Telling whether other processes have a file open, through a lease taken
// and given back at once: a read lease is refused while any process has the
// file open for writing, a write lease while any has it open at all. And
// waiting, within a time limit, for what another process holds.
namespace fsys {

enum class Lease {
  kGranted,
  kRefused,
  kUnknown,  // no lease to be had here (a file of another owner, a file system without leases)
};

// Tries a lease of type (F_RDLCK or F_WRLCK) on fd and gives it back.
Lease TryLease(int fd, int type);

// A lease of type (F_RDLCK on a file opened read-only, F_WRLCK on one that
// no other descriptor has open) held while alive. Once it is granted, a
// process that the lease keeps out (for a read lease, one opening the file
// for writing or truncating it; for a write lease, any opening it) breaks it
// and waits in the kernel until the lease is given back, before it can read
// or change a byte; Contended() shows that such a process came.
class HeldLease {
 public:
  HeldLease(int fd, int type);
  HeldLease(const HeldLease&) = delete;
  HeldLease& operator=(const HeldLease&) = delete;
  ~HeldLease();

  Lease state() const { return state_; }
  // Whether a process that the lease keeps out has begun to open the file
  // since the lease was granted. Without a lease (refused or unknown), false.
  bool Contended() const;

 private:
  int fd_;
  int type_;
  Lease state_;
  struct sigaction old_sigio_;
};

// A wait of at most a number of seconds, in short pauses.
class Wait {
 public:
  explicit Wait(double seconds);
  // Pauses before the next look; false once the time is up.
  bool Pause();
  bool Over() const;

 private:
  double deadline_;
};

// How long another process's lease may refuse an open: the kernel's
// lease-break-time (45 s by default) and a second more, at least 5 s.
double LeaseBreakSeconds();

}  // namespace fsys
