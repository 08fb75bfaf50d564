// Updating a file that other programs use as well. Each race or fault that
// UpdateFile handles, the function that handles it, and the tests that show
// it (UpdateFileTest, ReplaceFileTest here; InstallTest and the Race* tests,
// which run the program against real writers, kills and installs):
//
// Another program saves the file meanwhile: in place (from a descriptor
//   opened before or after this run read it), by a rename over it, or by
//   renaming it away and writing anew
//   -> a file open for writing elsewhere is a save under way, read again once
//      closed, waited for at most 2 s (readSettled); still empty and open
//      then: refused (UpdateFile). The file is looked at through its
//      descriptor before and after the swap (stillInPlace); RENAME_EXCHANGE
//      brings the old file out, swapped back had it changed (swapIn,
//      swapBack); a read lease across the swap shows a program opening the
//      old file for writing then, and a writer that keeps it off is waited
//      for (swapIn). ENOENT on any rename is a change. A change: read and
//      change again, five times at most, then the file is left as it is
//   -> RaceInstallTest/*, ReplaceFileTest.AFileChangedSinceItWasRead...,
//      UpdateFileTest.AFileThatKeepsChanging..., .HoldingTheFileOpenIsNoChange,
//      InstallTest.AFileThatStaysMidSaveIsLeftAsItIs
// A new file cannot have all the old one has (links, owner, attributes, a
//   mount point)
//   -> rewritten in place after a complete, synced backup (Backup); a write
//      lease keeps openers out; a writer keeping it off is waited for, then
//      refused, a reader goes on (rewriteInPlace). No backup can be made: refused
//   -> RaceInstallTest/*Linked, ReplaceFileTest.AHardLink..., .AReadOnlyDirectory...,
//      UpdateFileTest.WaitsEndAndSayWhatWasWaitedFor
// A full disk or the file-size limit in a rewrite in place
//   -> the limit checked and the space reserved before a byte changes
//      (reserve); the new bytes over the old from the start, cut to length last
//      (overwrite); after a failure the old put back from the start, the backup
//      kept unless the file reads back as the new content or the old (rewrite).
//      Where space cannot be reserved (EOPNOTSUPP), a full disk shows mid-write,
//      and the put-back rewrites blocks the file has; failing that, the backup
//      stays and the error names it
//   -> UpdateFileTest.APartialWriteIsPutBackOrNamed, InstallTest.AFullDisk...
// Another process's lease on the file (EWOULDBLOCK on an open)
//   -> tried again for the kernel's lease-break time (OpenExisting)
//   -> UpdateFileTest.AnotherProcesssLeaseIsWaitedOut
// No RENAME_EXCHANGE (NFS), O_TMPFILE, leases or space reservation
//   -> the look just before a plain rename: a save landing between the two is
//      overwritten, the file never lost or partial (swapIn); a partial name
//      until complete (NewFile::Create); the inode and content looks alone
//   -> UpdateFileTest.EveryFallbackPath
// A write, sync, link, rename or truncate fails
//   -> no name left but a backup the file may lack, named in the error; a
//      failed sync after a rewrite says the file may hold the new content; a
//      failed swap back leaves the other version named (rewrite, swapBack)
//   -> UpdateFileTest.EveryFallbackPath, .APartialWrite..., .ASwapBackThatFails...
// A kill at any moment, and what it leaves
//   -> the file or its backup complete at every instant, partial content under
//      a partial name only (NewFile). The next run removes a partial file no
//      one has open, a temporary one giving the file's new content
//      (removeTemporaries), a backup that is the file or gives its new
//      content; it puts a backup back only over nothing or over what this
//      run's own rewrite of it leaves part way (cutShort); any other stops it
//      naming both, the file being what the user saved last (lookAtBackup)
//   -> RaceKillTest, UpdateFileTest.LeftoversAre..., .ABackupIsPutBack...,
//      InstallTest.ALeftoverBackupIsNeverPouredOverWhatTheUserSaved
// Two harbor-bell installs at once
//   -> flock on the file's directory, waited for 10 s at most after the file
//      last changed (lockDirectory);
//      a directory that cannot be opened has none: a backup another run holds
//      is waited for as long, and one that goes as it is read was that run's,
//      finished: the file is read again (lookAtBackup); the file found changed
//      to what this run would write ends the update (UpdateFile)
//   -> RaceConcurrentInstallsTest, UpdateFileTest.WaitsEndAndSayWhatWasWaitedFor
// An install stopped (SIGSTOP; Ctrl-Z between two files) keeps its flock: the
//   next gives up after 10 s in which the file did not change, naming the
//   directory. Stopped mid-rewrite it
//   keeps its write lease too: an opener waits the kernel's lease-break time
//   (45 s by default), then the kernel takes it. Accepted, as every wait ends
//   and nothing is lost; Ctrl-Z is held off while a file is written (SignalGuard)
// New content larger than the next run would read: refused (UpdateFile)
//   -> UpdateFileTest.NewContentBeyondTheBoundIsRefused
// The file replaced by a directory meanwhile: read again, refused (ReadSnapshot)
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

#include "fsys/read_file.h"
#include "fsys/replace.h"

namespace fsys {
namespace {

// How often the file is read, changed and written again after another
// program changed it; how long another harbor-bell and a writer of the file
// are waited for.
constexpr int kAttempts = 5;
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

// The file's identity and last change, which another install alters as it
// finishes.
std::string stamp(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// One harbor-bell at a time in the directory where the file is replaced:
// an exclusive flock on the directory, opened for reading, waited for 10 s
// at most, counted anew whenever the file changes (an install ahead in the
// queue is done). No descriptor where there is no such directory yet, it
// cannot be opened, or the file system has no flock: the update goes on
// unlocked.
error::Result<Descriptor> lockDirectory(const std::string& path) {
  error::Result<std::string> target = ResolveLinks(path);
  if (!target.ok()) return Descriptor();  // the reading reports it
  const std::string dir = ParentAsWritten(target.value());
  Descriptor fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string seen = stamp(target.value());
  for (Wait wait(kLockSeconds); fd.get() >= 0 && flock(fd.get(), LOCK_EX | LOCK_NB) != 0;) {
    if (errno != EWOULDBLOCK && errno != EINTR) return Descriptor();
    if (std::string now = stamp(target.value()); now != seen) {
      seen = std::move(now);
      wait = Wait(kLockSeconds);
    }
    if (!wait.Pause()) return anotherInstall(path, dir);
  }
  return fd;
}

// The file as read once no program has it open for writing (as one in the
// middle of a save does); after writer's time, as it is then.
error::Result<Snapshot> readSettled(const std::string& path, size_t max_size, Wait& writer) {
  for (;;) {
    error::Result<Snapshot> snap = ReadSnapshot(path, max_size);
    if (!snap.ok() || !snap.value().BeingWritten()) return snap;
    do {
      if (!writer.Pause()) return snap;
    } while (snap.value().BeingWritten());
  }
}

// Whether a process has the file at path open (a live run writing it):
// refused, as far as a lease tells.
Lease openElsewhere(const std::string& path) {
  Descriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return fd.get() < 0 ? Lease::kUnknown : TryLease(fd.get(), F_WRLCK);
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
  bool again = false;  // the file is to be read again first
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
      if (error::Error err = lookAtBackup(next, plan)) return err;
      if (plan.again) return plan;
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
  error::Result<std::string> changed(const std::string& path,
                                     error::Result<std::string>& old) const {
    old = ReadFile(path, max_size_);
    if (!old.ok()) return old.error();
    return change_(old.value(), true);
  }

  // A file at the backup name: removed when it holds nothing the file
  // lacks, put back (next made from it) when the file holds only what an
  // interrupted rewrite of it leaves, and otherwise the error.
  error::Error lookAtBackup(error::Result<std::string>& next, Plan& plan) const {
    const std::string backup = dir_ + "/" + BackupName(base_);
    struct stat st;
    // Without the lock, one that a live run has open is that run's: the file
    // is read again once it has gone.
    bool present = false;
    for (Wait wait(kLockSeconds); (present = lstat(backup.c_str(), &st) == 0); plan.again = true) {
      if (locked_) break;
      const Lease lease = openElsewhere(backup);
      if (lease == Lease::kRefused && !wait.Pause()) return anotherInstall(snap_.path, backup);
      if (lease == Lease::kGranted ||
          (lease == Lease::kUnknown && lstat(backup.c_str(), &st) == 0)) {
        break;
      }
    }
    if (!present || plan.again) return {};
    error::Result<std::string> old = error::Error("not a regular file");
    error::Result<std::string> from_backup = S_ISREG(st.st_mode) ? changed(backup, old) : old;
    if (!old.ok() && !locked_ && lstat(backup.c_str(), &st) != 0 && errno == ENOENT) {
      // The run that made it finished between the look and the read.
      plan.again = true;
      return {};
    }
    if (old.ok() && snap_.exists() && old.value() == snap_.data) {
      unlink(backup.c_str());
    } else if (from_backup.ok() && next.ok() && from_backup.value() == next.value()) {
      unlink(backup.c_str());
    } else if (from_backup.ok() && snap_.exists() &&
               cutShort(snap_.data, old.value(), from_backup.value())) {
      next = std::move(from_backup);
      plan.restored = backup;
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
        error::Result<std::string> old = std::string();
        error::Result<std::string> from_it = changed(path, old);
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
  error::Result<Descriptor> lock = lockDirectory(path);
  if (!lock.ok()) return lock.error();
  const bool locked = lock.value().get() >= 0;
  // Without the lock, the writer may be another install, waited for as long.
  Wait writer(locked ? kWriterSeconds : kLockSeconds);
  for (int changes = 0;;) {
    error::Result<Snapshot> r = readSettled(path, max_size, writer);
    if (!r.ok()) return r.error();
    Snapshot& snap = r.value();
    if (snap.regular() && snap.data.empty() && snap.BeingWritten()) {
      return refuse(path, "another program is in the middle of saving this file");
    }
    error::Result<Plan> plan = Leftovers(snap, max_size, change, locked).Look();
    if (!plan.ok()) {
      // Without the lock, what was refused may have been another run's
      // rewrite in the middle: the file is read again if it has changed.
      if (locked || ++changes == kAttempts) return plan.error();
      error::Result<Snapshot> now = ReadSnapshot(path, max_size);
      if (!now.ok() || now.value().data == snap.data) return plan.error();
      continue;
    }
    if (plan.value().again) continue;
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
        if (writer.Pause()) break;
        if (const std::string backup =
                ParentAsWritten(snap.target) + "/" + BackupName(BaseAsWritten(snap.target));
            !locked && openElsewhere(backup) == Lease::kRefused) {
          return anotherInstall(path, backup);
        }
        return refuse(path, "open for writing in another program, so it cannot be rewritten");
        break;
    }
  }
}

}  // namespace fsys
