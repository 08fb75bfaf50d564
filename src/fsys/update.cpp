// Updating a file that other programs use as well. Every race and fault
// that UpdateFile handles, the function that handles it, and the test that
// shows it: UpdateFileTest and ReplaceFileTest are unit tests beside this
// file, the Race* tests (tests/cli_install_race_test.cpp) run the program
// against real concurrent writers, kills and installs.
//
// Another program saves the file meanwhile: in place (truncate, pause,
// write, from a descriptor opened before or after this run read it), by a
// rename over it, or by renaming it away and writing anew
//   -> a file open for writing elsewhere is a save under way: read once that
//      writer has closed it, waited for at most 2 s (readSettled); a file
//      still empty then is refused. The file is looked at again through the
//      descriptor before and after the swap (stillInPlace), RENAME_EXCHANGE
//      bringing the old file out by name, swapped back should it have
//      changed (swapIn, swapBack); a read lease held across the swap shows
//      a program that opens the old file for writing in that instant, and a
//      writer that keeps it off is waited for as above (swapIn). ENOENT on
//      any rename is a change. A change means reading and changing again,
//      up to five times, after which the file is left as the other program
//      wrote it (UpdateFile)
//   -> RaceInstallTest/*, ReplaceFileTest.AFileChangedSinceItWasRead...,
//      UpdateFileTest.AFileThatKeepsChangingIsLeftAsTheOtherProgramWroteIt,
//      UpdateFileTest.HoldingTheFileOpenIsNoChange,
//      InstallTest.AFileThatStaysMidSaveIsLeftAsItIs
// A new file cannot have all the old one has (hard links, owner, attributes,
//   a mount point)
//   -> rewritten in place (rewriteInPlace): a complete, synced backup first
//      (Backup); a write lease keeps other openers out while it lasts; one it
//      cannot have for a writer is a save under way, waited for as above and
//      then refused; a reader only keeps the lease off. No backup can be
//      made (a read-only directory): refused
//   -> RaceInstallTest/*Linked, ReplaceFileTest.AHardLink...,
//      ReplaceFileTest.AReadOnlyDirectoryIsNotRewrittenWithoutABackup
// The disk fills up or the file-size limit is reached in a rewrite in place
//   -> the space is reserved and the limit checked before a byte of the file
//      changes (reserve); the new bytes go over the old from the start and
//      the file is cut to length only then (overwrite); after a failure the
//      old content is put back from the start; the backup goes only once the
//      file reads back as the new content or the old (rewrite). Where space
//      cannot be reserved (EOPNOTSUPP), a full disk shows mid-write: the put
//      back rewrites blocks the file had, and should even it fail, the
//      backup stays and the error names it
//   -> UpdateFileTest.APartialWriteIsPutBackOrNamed,
//      InstallTest.AFullDiskOrAFileSizeLimitLeavesTheFileAsItWas
// Another process holds a lease on the file (an open fails with EWOULDBLOCK)
//   -> tried again for the kernel's lease-break time, at least 5 s
//      (OpenExisting)
//   -> UpdateFileTest.AnotherProcesssLeaseIsWaitedOut
// No RENAME_EXCHANGE (NFS), no O_TMPFILE, no leases, no space reservation
//   -> without the exchange the look comes just before a plain rename: the
//      file is never lost or partial, and a save completed before the look
//      is merged, one that lands between the look and the rename is
//      overwritten (swapIn); without O_TMPFILE the new file is written
//      under a partial name (NewFile::Create); without leases the inode and
//      content checks alone, and a save under way is not seen unless it
//      changes the file
//   -> UpdateFileTest.EveryFallbackPath
// A write, sync, link, rename or truncate fails at any step
//   -> nothing named is left but a backup whose content the file may lack,
//      named in the error; a failed sync after a rewrite says that the file
//      may already hold the new content; a failed swap back leaves the other
//      version under its temporary name (rewrite, swapBack)
//   -> UpdateFileTest.EveryFallbackPath, UpdateFileTest.APartialWriteIs...,
//      UpdateFileTest.ASwapBackThatFailsLeavesTheOtherVersionNamed
// A kill at any moment
//   -> the file or its backup is complete at every instant, partial content
//      stands under a partial name only (NewFile); what a killed run left is
//      looked at by the next: a temporary file is removed only when it gives
//      the same new content as the file, a partial one when no process has
//      it open (removeTemporaries); a backup is removed when it is the file
//      or gives the same new content, put back only when the file holds
//      nothing or just what this run's own rewrite of the backup leaves part
//      way (cutShort), and otherwise stops the update naming both, as the
//      file is what the user saved last (lookAtBackup)
//   -> RaceKillTest, UpdateFileTest.LeftoversAreRemovedOnlyWhenTheyHold...,
//      UpdateFileTest.ABackupIsPutBackRemovedOrNamed
// Two harbor-bell installs at once
//   -> flock on the directory of the file, waited for at most 10 s
//      (DirectoryLock). Where the directory cannot be opened there is no
//      lock: a backup that another run holds open is waited for the same
//      way (lookAtBackup), and a change to what this run would write ends
//      the update (UpdateFile)
//   -> RaceConcurrentInstallsTest, UpdateFileTest.AHeldLockIsWaitedForTenSeconds
// An install stopped (SIGSTOP, or Ctrl-Z between two files) holds its flock:
//   the next install gives up after 10 s naming the directory. Stopped in a
//   rewrite in place, it also holds the write lease: another program opening
//   the file waits the kernel's lease-break time (45 s by default), then the
//   kernel takes the lease away. That is accepted: nothing is lost and every
//   wait ends, and a stop from the terminal is held off while a file is
//   written (SignalGuard)
// New content larger than the next run would read
//   -> refused, the file untouched (UpdateFile)
//   -> UpdateFileTest.NewContentBeyondTheBoundIsRefused
// The file is replaced by a directory meanwhile
//   -> read again and refused (ReadSnapshot)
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
// How long another harbor-bell is waited for, and a writer of the file.
constexpr double kLockSeconds = 10;
constexpr double kWriterSeconds = 2;

error::Error refuse(const std::string& path, std::string_view what) {
  return error::Error(path + ": " + std::string(what));
}

error::Error anotherInstall(const std::string& path, const std::string& held) {
  return refuse(path, "another harbor-bell install is running (it holds " + held + ")");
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
// such directory yet, it cannot be opened, or the file system has no flock,
// there is no lock.
class DirectoryLock {
 public:
  error::Error Take(const std::string& path) {
    error::Result<std::string> target = ResolveLinks(path);
    if (!target.ok()) return {};  // the reading reports it
    const std::string dir = ParentAsWritten(target.value());
    fd_.reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd_.get() < 0) return {};
    for (Wait wait(kLockSeconds);;) {
      if (flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return {};
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return {};
      if (!wait.Pause()) return anotherInstall(path, dir);
    }
  }
  bool held() const { return held_; }

 private:
  Descriptor fd_;
  bool held_ = false;
};

// The file as read once no other program has it open for writing, as one in
// the middle of a save does; after writer's time, as it is then.
error::Result<Snapshot> readSettled(const std::string& path, size_t max_size, Wait& writer) {
  for (;;) {
    error::Result<Snapshot> snap = ReadSnapshot(path, max_size);
    if (!snap.ok() || !snap.value().BeingWritten()) return snap;
    do {
      if (!writer.Pause()) return snap;
    } while (snap.value().BeingWritten());
  }
}

// Whether a process has the file at path open (a live run writing it), as
// far as a lease tells.
Lease openElsewhere(const std::string& path) {
  Descriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return Lease::kUnknown;
  return TryLease(fd.get(), F_WRLCK) == Lease::kGranted ? Lease::kGranted : Lease::kRefused;
}

// Whether file holds only what this run's own rewrite of backup into next
// leaves when cut short: nothing, or next's first bytes over the backup's
// own (the file is cut to next's length only at the end).
bool cutShort(std::string_view file, std::string_view backup, std::string_view next) {
  if (file.empty()) return true;
  if (file.size() != backup.size()) {
    return file.size() > backup.size() && next.substr(0, file.size()) == file;
  }
  size_t k = 0;
  while (k < file.size() && k < next.size() && file[k] == next[k]) ++k;
  return file.substr(k) == backup.substr(k);
}

// What the update is to write, and the backup it was made from, to be
// removed once the file holds it (empty when it is made from the file).
struct Plan {
  std::string next;
  std::string restored;
};

class Leftovers {
 public:
  Leftovers(const Snapshot& snap, size_t max_size, const Change& change, bool locked)
      : snap_(snap), max_size_(max_size), change_(change), locked_(locked) {
    dir_ = ParentAsWritten(snap.target);
    base_ = BaseAsWritten(snap.target);
  }

  error::Result<Plan> Look() {
    Plan plan;
    error::Result<std::string> next = change_(snap_.data, snap_.exists());
    const bool leftovers = !snap_.exists() || snap_.regular();  // beside a device, none
    if (leftovers) {
      if (error::Error err = lookAtBackup(next, plan.restored)) return err;
    }
    if (!next.ok()) return next.error();
    if (leftovers) {
      if (error::Error err = removeTemporaries(next.value())) return err;
    }
    plan.next = std::move(next.value());
    return plan;
  }

 private:
  // The new content that the version at path gives.
  error::Result<std::string> changed(const std::string& path) const {
    error::Result<std::string> old = ReadFile(path, max_size_);
    if (!old.ok()) return old.error();
    return change_(old.value(), true);
  }

  // A file at the backup name: removed when it holds nothing the file
  // lacks, put back (next made from it) when the file holds only what an
  // interrupted rewrite of it leaves, and otherwise the error.
  error::Error lookAtBackup(error::Result<std::string>& next, std::string& restored) const {
    const std::string backup = dir_ + "/" + BackupName(base_);
    struct stat st;
    if (lstat(backup.c_str(), &st) != 0) return {};
    for (Wait wait(kLockSeconds); !locked_ && openElsewhere(backup) == Lease::kRefused;) {
      if (!wait.Pause()) return anotherInstall(snap_.path, backup);
    }
    error::Result<std::string> old =
        S_ISREG(st.st_mode) ? ReadFile(backup, max_size_) : error::Error("not a regular file");
    error::Result<std::string> from_backup =
        old.ok() ? change_(old.value(), true) : error::Result<std::string>(old.error());
    if (old.ok() && snap_.exists() && old.value() == snap_.data) {
      unlink(backup.c_str());
    } else if (from_backup.ok() && next.ok() && from_backup.value() == next.value()) {
      unlink(backup.c_str());
    } else if (from_backup.ok() && snap_.exists() &&
               cutShort(snap_.data, old.value(), from_backup.value())) {
      next = std::move(from_backup);
      restored = backup;
    } else {
      return refuse(snap_.path, backup +
                                    " holds an earlier version of this file (left by an "
                                    "interrupted install): compare the two and remove it");
    }
    return {};
  }

  // Whether no process has the file open (a live run writing it). Where
  // that cannot be told, the directory lock must vouch for it.
  bool unused(const std::string& path) const {
    const Lease lease = openElsewhere(path);
    return lease == Lease::kGranted || (lease == Lease::kUnknown && locked_);
  }

  // Removes partial files, and temporary files that hold nothing the file
  // lacks; stops at one that does.
  error::Error removeTemporaries(const std::string& next) const {
    DIR* dir = opendir(dir_.c_str());
    if (!dir) return {};
    error::Error err;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      const bool temporary = IsTemporaryName(name, base_);
      if (!temporary && !IsPartialName(name, base_)) continue;
      const std::string path = dir_ + "/" + name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !unused(path)) continue;
      if (temporary) {
        error::Result<std::string> from_it = changed(path);
        if (!from_it.ok() || from_it.value() != next) {
          err = refuse(snap_.path, path +
                                       " holds another version of this file (left by an "
                                       "interrupted save): compare the two and remove it");
          break;
        }
      }
      unlink(path.c_str());
    }
    closedir(dir);
    return err;
  }

  const Snapshot& snap_;
  size_t max_size_;
  const Change& change_;
  bool locked_;
  std::string dir_, base_;
};

}  // namespace

error::Error UpdateFile(const std::string& path, size_t max_size, const Change& change) {
  DirectoryLock lock;
  if (error::Error err = lock.Take(path)) return err;
  Wait writer(kWriterSeconds);
  for (int changes = 0;;) {
    error::Result<Snapshot> r = readSettled(path, max_size, writer);
    if (!r.ok()) return r.error();
    Snapshot& snap = r.value();
    if (snap.regular() && snap.data.empty() && snap.BeingWritten()) {
      return refuse(path, "another program is in the middle of saving this file");
    }
    error::Result<Plan> plan = Leftovers(snap, max_size, change, lock.held()).Look();
    if (!plan.ok()) return plan.error();
    const std::string& next = plan.value().next;
    const std::string& restored = plan.value().restored;
    if (next.size() > max_size) return refuse(path, "file too large");
    // Another harbor-bell, in a directory without a lock, wrote what this
    // run would have written.
    if (changes > 0 && restored.empty() && snap.regular() && next == snap.data) return {};
    error::Result<Written> written = ReplaceSnapshot(
        snap, next, {.backed_up = !restored.empty(), .writer_waited_out = writer.Over()});
    if (!written.ok()) return written.error();
    switch (written.value()) {
      case Written::kDone:
        if (!restored.empty()) unlink(restored.c_str());
        return {};
      case Written::kChanged:
        if (++changes == kAttempts) {
          return refuse(path, "changed by another program while being updated");
        }
        // Another program's saves must not stay in step with the retries.
        pauseMicros(long(1000 + randomBelow(4000)) * changes);
        break;
      case Written::kHeldOpen:
        if (!writer.Pause()) {
          return refuse(path, "open for writing in another program, so it cannot be rewritten");
        }
        break;
    }
  }
}

}  // namespace fsys
