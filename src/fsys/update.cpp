// Updating a file that other programs use as well. Every race and fault
// that UpdateFile handles, what handles it, and the test that shows it:
// UpdateFileTest and ReplaceFileTest are unit tests beside this file, the
// Race* tests (tests/cli_install_race_test.cpp) run the program against real
// concurrent writers, kills and installs.
//
// Race or fault
//   -> mechanism
//   -> test
//
// Another program saves the file in place (truncate, pause, write) meanwhile
//   -> the content is looked at again through the descriptor before and
//      after the swap; a change means reading and changing it again, up to
//      five times, after which the file is left as the other program wrote it
//   -> RaceInstallTest/InPlace*, ReplaceFileTest.AFileChangedSinceItWasRead...,
//      UpdateFileTest.AFileThatKeepsChangingIsLeftAsTheOtherProgramWroteIt
// Another program renames its save over the file meanwhile
//   -> RENAME_EXCHANGE brings the old file out by name, checked by inode and
//      content, and swapped back when it is not the file read
//   -> RaceInstallTest/Rename*
// A program opens the old file by name just before the swap, writes after
//   -> a read lease held across the swap; its break swaps back
//   -> RaceInstallTest/*
// The file is read in the middle of another program's save
//   -> empty or refused, and open for writing or changed within 2 s: read
//      again until it reads the same twice; empty and still open for
//      writing: refused as a save under way
//   -> RaceInstallTest/InPlace*, InstallTest.AFileThatStaysMidSaveIsLeftAsItIs
// A program merely holds the file open, for reading or writing
//   -> no change by itself: the swap and its look decide; a reader keeps a
//      write lease off a rewrite in place, which goes on without (the backup
//      keeps it safe); a writer is waited for, as two writers would mix
//   -> UpdateFileTest.HoldingTheFileOpenIsNoChange
// Another process holds a lease on the file (open fails with EWOULDBLOCK)
//   -> tried again for the kernel's lease-break time, at least 5 s (LeaseWait)
//   -> RaceInstallTest/*Linked, RaceConcurrentInstallsTest
// An editor renames the file away and saves anew (the swap finds no file)
//   -> ENOENT on the swap is a change: read again
//   -> UpdateFileTest.EveryFallbackPath ("renamed away for an instant")
// The file is a mount point (a bind-mounted file): EBUSY on the swap
//   -> rewritten in place
//   -> UpdateFileTest.EveryFallbackPath ("a mount point")
// No RENAME_EXCHANGE (NFS)
//   -> the look comes just before a plain rename. What that promises: the
//      user's file is never lost or partial, and a save that another program
//      completed before the look is merged; one that lands in the instant
//      between the look and the rename is overwritten
//   -> UpdateFileTest.EveryFallbackPath ("no RENAME_EXCHANGE")
// No O_TMPFILE
//   -> the new file is written under a partial name (.NAME.part-HEX) and
//      takes a temporary name only once complete
//   -> UpdateFileTest.EveryFallbackPath ("no O_TMPFILE")
// No leases
//   -> the inode and content checks alone
//   -> UpdateFileTest.EveryFallbackPath ("no leases")
// A new file cannot have all the old one has (hard links, owner, attributes)
//   -> rewritten in place after a complete, synced backup
//      (.NAME.harbor-bell-backup), removed once the rewrite is on disk; the
//      inode stays; no backup can be made (a read-only directory): refused
//   -> RaceInstallTest/*Linked, RaceKillTest, ReplaceFileTest.AHardLink...
// A write, sync, link, rename or truncate fails at any step
//   -> nothing named is left; a failed rewrite puts the old content back,
//      and when that fails too the error names the backup; a failed sync
//      after a rewrite says that the file may already hold the new content;
//      a failed swap back leaves the other version under its temporary name
//   -> UpdateFileTest.EveryFallbackPath,
//      UpdateFileTest.ASwapBackThatFailsLeavesTheOtherVersionNamed
// A kill at any moment
//   -> the file or its backup is complete at every instant; partial content
//      stands under a partial name only
//   -> RaceKillTest
// A kill leaves a temporary file (after a swap: the old file, or another
//   program's save that had just been renamed into place)
//   -> removed only when it gives the same new content as the file;
//      otherwise the update stops and names it
//   -> UpdateFileTest.LeftoversAreRemovedOnlyWhenTheyHoldNothingMore
// A kill leaves a backup
//   -> put back when the file is empty or refused; removed when it gives the
//      same new content as the file; otherwise the update stops and names it
//   -> UpdateFileTest.ABackupIsPutBackRemovedOrNamed, RaceKillTest
// Two harbor-bell installs at once
//   -> flock on the directory of the file: one at a time
//   -> RaceConcurrentInstallsTest
// Signals (hang-up, interrupt, quit, terminate, Ctrl-Z, background output)
//   -> held off while a file is written (SignalGuard)
// New content larger than the next run would read
//   -> refused, the file untouched
//   -> UpdateFileTest.NewContentBeyondTheBoundIsRefused
// The file is replaced by a directory meanwhile
//   -> read again and refused
//   -> UpdateFileTest.AFileReplacedByADirectoryMeanwhileIsLeftAlone
#include "fsys/update.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "fsys/lease.h"
#include "fsys/links.h"
#include "fsys/read_file.h"
#include "fsys/replace.h"

namespace fsys {
namespace {

// How often the file is read, changed and written again when another
// program changed it in the meantime, before the update gives up on it.
constexpr int kAttempts = 5;
// How often, and after what pause, a file that reads as empty or broken is
// looked at again while another program may be in the middle of saving it.
constexpr int kLooks = 10;
constexpr long kLookPauseMicros = 20000;
// A save is taken to be under way within this long of the file's last change.
constexpr time_t kRecentSeconds = 2;

error::Error refuse(const std::string& path, std::string_view what) {
  return error::Error(path + ": " + std::string(what));
}

void pauseMicros(long micros) {
  timespec t{micros / 1000000, (micros % 1000000) * 1000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

unsigned randomBelow(unsigned bound) {
  unsigned bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits) bits = unsigned(getpid());
  return bits % bound;
}

// One harbor-bell at a time in the directory where the file is replaced: an
// exclusive flock on the directory, opened for reading. Where there is no
// such directory yet, or the file system has no flock, there is no lock.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& path) {
    error::Result<std::string> target = ResolveLinks(path);
    if (!target.ok()) return;
    fd_ = open(ParentAsWritten(target.value()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    int rc;
    while ((rc = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    held_ = rc == 0;
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// A reading of the file, with the new content made of it or why there is
// none.
struct Reading {
  Snapshot snap;
  error::Result<std::string> next;
};

error::Result<Reading> readOnce(const std::string& path, size_t max_size, const Change& change) {
  error::Result<Snapshot> snap = ReadSnapshot(path, max_size);
  if (!snap.ok()) return snap.error();
  error::Result<std::string> next = change(snap.value().data, snap.value().exists());
  return Reading{std::move(snap.value()), std::move(next)};
}

bool broken(const Reading& r) {
  return r.snap.data.empty() || !r.next.ok();
}

// Whether the file reads as if another program were in the middle of saving
// it: empty or refused, and either open for writing elsewhere or changed a
// moment ago.
bool mayBeMidSave(const Reading& r) {
  if (!r.snap.regular() || !broken(r)) return false;
  if (r.snap.BeingWritten()) return true;
  return time(nullptr) - r.snap.status.st_mtim.tv_sec <= kRecentSeconds;
}

// The file as read once it has settled: a file that may be mid-save is read
// again after a pause, until it reads the same twice.
error::Result<Reading> readSettled(const std::string& path, size_t max_size, const Change& change) {
  error::Result<Reading> r = readOnce(path, max_size, change);
  for (int look = 0; look < kLooks && r.ok() && mayBeMidSave(r.value()); ++look) {
    pauseMicros(kLookPauseMicros);
    error::Result<Reading> again = readOnce(path, max_size, change);
    if (!again.ok()) return again;
    const Snapshot &before = r.value().snap, &now = again.value().snap;
    const bool same = now.regular() && now.status.st_ino == before.status.st_ino &&
                      now.data == before.data && !now.BeingWritten();
    r = std::move(again);
    if (same) break;
  }
  return r;
}

error::Error anotherVersion(const std::string& path, const std::string& version) {
  return refuse(path, version +
                          " holds another version of this file (left by an interrupted save): "
                          "compare the two and remove it");
}

// What an interrupted run left beside the file, and the new content the
// update is to write.
class Leftovers {
 public:
  Leftovers(Reading& r, size_t max_size, const Change& change, bool locked)
      : r_(r), max_size_(max_size), change_(change), locked_(locked) {
    dir_path_ = ParentAsWritten(r.snap.target);
    base_ = BaseAsWritten(r.snap.target);
  }

  // The new content, made from the file, or from its backup where a kill in
  // the middle of a rewrite left the file empty or broken; the error when a
  // leftover holds another version. Takes the new content out of the reading.
  error::Result<std::string> Next() {
    const bool was_broken = broken(r_);
    error::Result<std::string> next = std::move(r_.next);
    if (r_.snap.exists() && !r_.snap.regular()) return next;
    const std::string backup = dir_path_ + "/" + BackupName(base_);
    if (isRegular(backup)) {
      error::Result<std::string> from_backup = changed(backup);
      if (r_.snap.exists() && was_broken) {
        if (!from_backup.ok()) return anotherVersion(r_.snap.path, backup);
        next = std::move(from_backup);
        restored_ = backup;
      } else if (!next.ok()) {
        return next;
      } else if (from_backup.ok() && from_backup.value() == next.value()) {
        unlink(backup.c_str());
      } else {
        return anotherVersion(r_.snap.path, backup);
      }
    }
    if (!next.ok()) return next;
    if (error::Error err = removeTemporaries(next.value())) return err;
    return next;
  }

  // The backup that the new content was made from, to be removed once the
  // file holds it; empty when there is none.
  const std::string& restored() const { return restored_; }

 private:
  static bool isRegular(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  // The new content that the version at path gives.
  error::Result<std::string> changed(const std::string& path) const {
    error::Result<std::string> old = ReadFile(path, max_size_);
    if (!old.ok()) return old.error();
    return change_(old.value(), true);
  }

  // Whether no process has the file open (a live run writing it). Where
  // that cannot be told, the directory lock must vouch for it.
  bool unused(const std::string& path) const {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    Lease lease = TryLease(fd, F_WRLCK);
    close(fd);
    return lease == Lease::kGranted || (lease == Lease::kUnknown && locked_);
  }

  // Removes partial files, and temporary files that hold nothing the file
  // lacks; stops at one that does.
  error::Error removeTemporaries(const std::string& next) const {
    DIR* dir = opendir(dir_path_.c_str());
    if (!dir) return {};
    error::Error err;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      const bool temporary = IsTemporaryName(name, base_);
      if (!temporary && !IsPartialName(name, base_)) continue;
      const std::string path = dir_path_ + "/" + name;
      if (!isRegular(path) || !unused(path)) continue;
      if (temporary) {
        error::Result<std::string> from_it = changed(path);
        if (!from_it.ok() || from_it.value() != next) {
          err = anotherVersion(r_.snap.path, path);
          break;
        }
      }
      unlink(path.c_str());
    }
    closedir(dir);
    return err;
  }

  Reading& r_;
  size_t max_size_;
  const Change& change_;
  bool locked_;
  std::string dir_path_, base_, restored_;
};

}  // namespace

error::Error UpdateFile(const std::string& path, size_t max_size, const Change& change) {
  DirectoryLock lock(path);
  int changes = 0;
  std::optional<LeaseWait> held_open;
  for (;;) {
    error::Result<Reading> r = readSettled(path, max_size, change);
    if (!r.ok()) return r.error();
    Reading& reading = r.value();
    if (reading.snap.regular() && reading.snap.data.empty() && reading.snap.BeingWritten()) {
      return refuse(path, "another program is in the middle of saving this file");
    }
    Leftovers leftovers(reading, max_size, change, lock.held());
    error::Result<std::string> next = leftovers.Next();
    if (!next.ok()) return next.error();
    if (next.value().size() > max_size) return refuse(path, "file too large");
    error::Result<Written> written =
        ReplaceSnapshot(reading.snap, next.value(), !leftovers.restored().empty());
    if (!written.ok()) return written.error();
    switch (written.value()) {
      case Written::kDone:
        if (!leftovers.restored().empty()) unlink(leftovers.restored().c_str());
        return {};
      case Written::kChanged:
        if (++changes == kAttempts) {
          return refuse(path, "changed by another program while being updated");
        }
        // Another program's saves must not stay in step with the retries.
        pauseMicros(long(1000 + randomBelow(4000)) * changes);
        break;
      case Written::kHeldOpen:
        if (!held_open) held_open.emplace();
        if (!held_open->Pause()) {
          return refuse(path, "open for writing in another program, so it cannot be rewritten");
        }
        break;
    }
  }
}

}  // namespace fsys
