#include "fsys/update.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

#include "fsys/faults.h"
#include "fsys/read_file.h"
#include "fsys/replace.h"
#include "test_support.h"

namespace fsys {
namespace {

constexpr size_t kBound = 1 << 20;

// The change the tests make: a line "hooked" added once; "broken" is
// refused, as a file that does not parse is.
error::Result<std::string> addHooked(std::string_view old, bool) {
  if (old == "broken\n") return error::Error("broken");
  std::string next(old);
  if (next.find("hooked\n") == std::string::npos) next += "hooked\n";
  return next;
}

// Another process holding a file open (flags of open) until Release().
class Holder {
 public:
  Holder(const std::string& path, int flags) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(path.c_str(), flags);
      (void)!write(ready[1], "r", 1);
      char byte;
      (void)!read(release_[0], &byte, 1);
      close(fd);
      _exit(0);
    }
    char byte;
    (void)!read(ready[0], &byte, 1);
    close(ready[0]);
    close(ready[1]);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() { Release(); }
  void Release() {
    if (pid_ <= 0) return;
    (void)!write(release_[1], "d", 1);
    waitpid(pid_, nullptr, 0);
    close(release_[0]);
    close(release_[1]);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

class UpdateFileTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearFaults(); }
  std::string Update() { return UpdateFile(path_, kBound, addHooked).message(); }

  harness::TempDir dir_;
  const std::string path_ = dir_ / "settings.json";
  const std::string backup_ = dir_ / ".settings.json.harbor-bell-backup";
};

// What a killed run may leave: a temporary file, which after a swap holds
// the old file or whatever another program had renamed into place just
// before. It is removed only when it gives the same new content as the
// file; only names of the exact form the program makes are looked at.
TEST_F(UpdateFileTest, LeftoversAreRemovedOnlyWhenTheyHoldNothingMore) {
  const std::string stale = ".settings.json.tmp-0123456789ab";
  const struct {
    std::string name, content;
    bool removed;
    bool refused;
  } cases[] = {
      {stale, "user\n", true, false},          // the old file
      {stale, "user\nhooked\n", true, false},  // the new one, never swapped in
      {stale, "theirs\n", false, true},        // another program's save
      {stale, "broken\n", false, true},        // not even readable as one
      {".settings.json.tmp-0123456789AB", "theirs\n", false, false},  // not a name it makes
      {".settings.json.tmp-0123456789a", "theirs\n", false, false},
      {".settings.json.tmp-0123456789abc", "theirs\n", false, false},
      {".other.json.tmp-0123456789ab", "theirs\n", false, false},
      {".settings.json.part-0123456789ab", "hoo", true, false},  // partial: only ever its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.content);
    harness::WriteFile(path_, "user\n");
    harness::WriteFile(dir_ / c.name, c.content);
    const std::string want_error =
        c.refused ? path_ + ": " + dir_ / c.name +
                        " holds another version of this file (left by an interrupted save): "
                        "compare the two and remove it"
                  : "";
    EXPECT_EQ(Update(), want_error);
    EXPECT_EQ(harness::ReadFile(path_), c.refused ? "user\n" : "user\nhooked\n");
    EXPECT_EQ(harness::Exists(dir_ / c.name), !c.removed);
    unlink((dir_ / c.name).c_str());
  }
  // One that a live run has open is that run's own.
  harness::WriteFile(path_, "user\n");
  harness::WriteFile(dir_ / stale, "theirs\n");
  {
    Holder live(dir_ / stale, O_RDONLY);
    EXPECT_EQ(Update(), "");
  }
  EXPECT_EQ(harness::NamesIn(dir_.path()), (std::vector<std::string>{stale, "settings.json"}));
}

// A backup is what a kill in the middle of a rewrite in place leaves beside
// the file, which then holds the new content's first bytes over the old
// ones (or nothing, where an older run truncated first). Only then is it put
// back; whatever else the file holds is what the user saved last, even when
// it does not parse, and the backup is named.
TEST_F(UpdateFileTest, ABackupIsPutBackRemovedOrNamed) {
  const struct {
    std::string file, backup;
    bool named;
    std::string after;
    bool backup_stays;
  } cases[] = {
      {"", "user\n", false, "user\nhooked\n", false},                // truncated: put back
      {"user\nhoo", "user\n", false, "user\nhooked\n", false},       // cut short: put back
      {"user\nhooked", "user\n", false, "user\nhooked\n", false},    // one byte short
      {"user\nhooked\n", "user\n", false, "user\nhooked\n", false},  // done: nothing more
      {"user\n", "user\nhooked\n", false, "user\nhooked\n", false},
      {"user\n", "user\n", false, "user\nhooked\n", false},  // the same bytes
      {"broken\n", "user\n", true, "broken\n", true},        // saved since, with a slip
      {"user\nmine", "user\n", true, "user\nmine", true},    // saved since: not the new bytes
      {"user\n", "theirs\n", true, "user\n", true},
      {"", "broken\n", true, "", true},
  };
  for (bool linked : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file + "|" + c.backup + (linked ? " linked" : ""));
      harness::WriteFile(path_, c.file);
      harness::WriteFile(backup_, c.backup, 0600);
      unlink((dir_ / "link").c_str());
      if (linked) link(path_.c_str(), (dir_ / "link").c_str());
      const ino_t before = harness::Inode(path_);
      const std::string err = c.named ? path_ + ": " + backup_ +
                                            " holds an earlier version of this file (left by an "
                                            "interrupted install): compare the two and remove it"
                                      : "";
      EXPECT_EQ(Update(), err);
      EXPECT_EQ(harness::ReadFile(path_), c.after);
      EXPECT_EQ(harness::Exists(backup_), c.backup_stays);
      if (c.backup_stays) {
        EXPECT_EQ(harness::ReadFile(backup_), c.backup);
      }
      if (linked) {
        EXPECT_EQ(harness::Inode(path_), before);
      }
      unlink(backup_.c_str());
    }
  }
  // Anything at the backup name counts, and a change made with other
  // options (here: another new content) does not match the cut bytes.
  harness::WriteFile(path_, "user\nhoo");
  mkdir(backup_.c_str(), 0755);
  EXPECT_EQ(Update(), path_ + ": " + backup_ +
                          " holds an earlier version of this file (left by an interrupted "
                          "install): compare the two and remove it");
  rmdir(backup_.c_str());
  harness::WriteFile(backup_, "user\n");
  EXPECT_EQ(UpdateFile(path_, kBound,
                       [](std::string_view old, bool) { return std::string(old) + "other\n"; })
                .message(),
            path_ + ": " + backup_ +
                " holds an earlier version of this file (left by an interrupted install): "
                "compare the two and remove it");
  EXPECT_EQ(harness::ReadFile(path_), "user\nhoo");
}

// A disk that fills up part-way through the new content of a rewrite in
// place, after N bytes, for several N, content that grows and that shrinks:
// the old content is put back and the backup goes; where putting it back
// fails too, the backup stays, the error names it, and the next run puts
// it back. A file that is replaced, not rewritten, is never touched.
TEST_F(UpdateFileTest, APartialWriteIsPutBackOrNamed) {
  const std::string old = "{\"user\": \"keep\", \"theme\": \"dark\"}\n";
  const std::string note = "; putting the old content back failed too: it is in " + backup_;
  const std::string grown =
      "{\n  \"hooks\": {},\n  \"theme\": \"dark\",\n  \"user\": \"keep\"\n}\n";
  for (const std::string& next : {grown, std::string("{}\n")}) {
    auto change = [&](std::string_view, bool) -> error::Result<std::string> { return next; };
    for (size_t room : {size_t(0), size_t(1), size_t(2), size_t(7), next.size() - 1}) {
      if (room >= next.size()) continue;
      for (bool linked : {true, false}) {
        for (bool put_back_fails : {false, true}) {
          SCOPED_TRACE(std::to_string(next.size()) + " bytes, " + std::to_string(room) +
                       " through" + (linked ? ", in place" : "") +
                       (put_back_fails ? ", no room left to put back" : ""));
          for (const std::string& name : harness::NamesIn(dir_.path()))
            unlink((dir_ / name).c_str());
          harness::WriteFile(path_, old);
          if (linked) link(path_.c_str(), (dir_ / "link").c_str());
          // The first write is the backup's (in place) or the new file's.
          InjectFault(Step::kWrite, ENOSPC, linked ? 2 : 1, put_back_fails ? 0 : 1, room);
          const std::string err = UpdateFile(path_, kBound, change).message();
          ClearFaults();
          std::string cut = next.substr(0, room);
          if (room < old.size()) cut += old.substr(room);
          const bool damaged = linked && put_back_fails && cut != old;
          EXPECT_EQ(err, "write " + path_ + ": no space left on device" + (damaged ? note : ""));
          EXPECT_EQ(harness::ReadFile(path_), damaged ? cut : old);
          std::vector<std::string> left = {"settings.json"};
          if (linked) left.insert(left.begin(), "link");
          if (damaged) left.insert(left.begin(), ".settings.json.harbor-bell-backup");
          EXPECT_EQ(harness::NamesIn(dir_.path()), left);
          if (damaged) {
            EXPECT_EQ(harness::ReadFile(backup_), old);
          }
          EXPECT_EQ(UpdateFile(path_, kBound, change).message(), "");
          EXPECT_EQ(harness::ReadFile(path_), next);
          EXPECT_FALSE(harness::Exists(backup_));
        }
      }
    }
  }
}

// Every fallback and every failing step, on a file replaced by a new one and
// on one rewritten in place (a second hard link): the error, the file's
// bytes, and what else stands in the directory afterwards.
TEST_F(UpdateFileTest, EveryFallbackPath) {
  struct Fault {
    Step step;
    int err;
    int first = 0;
    int count = 1;
    size_t room = 0;
  };
  const std::string backup_note = "; putting the old content back failed too: it is in " + backup_;
  const std::string sync_note =
      "; the file may already hold the new content, the old content is in " + backup_;
  const struct {
    const char* name;
    std::vector<Fault> faults;
    bool linked;
    std::string err, after;
    std::vector<std::string> left;  // besides the file and its link
  } cases[] = {
      {"plain", {}, false, "", "user\nhooked\n", {}},
      {"no O_TMPFILE", {{Step::kTmpFile, EOPNOTSUPP}}, false, "", "user\nhooked\n", {}},
      {"no RENAME_EXCHANGE", {{Step::kExchange, EINVAL}}, false, "", "user\nhooked\n", {}},
      {"no RENAME_NOREPLACE, no O_TMPFILE",
       {{Step::kTmpFile, EOPNOTSUPP}, {Step::kRename, EINVAL, 1}},
       false,
       "",
       "user\nhooked\n",
       {}},
      {"no leases", {{Step::kLease, EINVAL}}, false, "", "user\nhooked\n", {}},
      {"none of them",
       {{Step::kTmpFile, EOPNOTSUPP}, {Step::kExchange, EINVAL}, {Step::kLease, EINVAL}},
       false,
       "",
       "user\nhooked\n",
       {}},
      {"a mount point", {{Step::kExchange, EBUSY}}, false, "", "user\nhooked\n", {}},
      {"a mount point, no exchange",
       {{Step::kExchange, EINVAL}, {Step::kRename, EBUSY}},
       false,
       "",
       "user\nhooked\n",
       {}},
      {"renamed away for an instant",
       {{Step::kExchange, ENOENT, 1}},
       false,
       "",
       "user\nhooked\n",
       {}},
      {"write fails",
       {{Step::kWrite, ENOSPC}},
       false,
       "write " + dir_ / "settings.json: no space left on device",
       "user\n",
       {}},
      {"sync fails",
       {{Step::kSync, EIO}},
       false,
       "sync " + dir_ / "settings.json: input/output error",
       "user\n",
       {}},
      {"naming fails",
       {{Step::kLink, EIO}},
       false,
       "create temporary file in " + dir_.path() + ": input/output error",
       "user\n",
       {}},
      {"naming fails, no O_TMPFILE",
       {{Step::kTmpFile, EOPNOTSUPP}, {Step::kRename, EIO}},
       false,
       "create temporary file in " + dir_.path() + ": input/output error",
       "user\n",
       {}},
      {"swap fails",
       {{Step::kExchange, EIO}},
       false,
       "rename " + dir_ / "settings.json: input/output error",
       "user\n",
       {}},
      {"rename fails, no exchange",
       {{Step::kExchange, EINVAL}, {Step::kRename, EIO}},
       false,
       "rename " + dir_ / "settings.json: input/output error",
       "user\n",
       {}},
      {"in place", {}, true, "", "user\nhooked\n", {}},
      {"in place, no leases", {{Step::kLease, EINVAL}}, true, "", "user\nhooked\n", {}},
      {"in place, no O_TMPFILE", {{Step::kTmpFile, EOPNOTSUPP}}, true, "", "user\nhooked\n", {}},
      {"backup cannot be written",
       {{Step::kWrite, ENOSPC, 1}},
       true,
       "write " + dir_ / "settings.json: no space left on device",
       "user\n",
       {}},
      {"backup cannot be named",
       {{Step::kLink, EIO}},
       true,
       "create backup file in " + dir_.path() + ": input/output error",
       "user\n",
       {}},
      {"truncate fails",
       {{Step::kTruncate, EIO, 1}},
       true,
       "truncate " + dir_ / "settings.json: input/output error",
       "user\n",
       {}},
      {"rewrite fails, put back",
       {{Step::kWrite, ENOSPC, 2}},
       true,
       "write " + dir_ / "settings.json: no space left on device",
       "user\n",
       {}},
      {"rewrite and put back fail",
       {{Step::kWrite, ENOSPC, 2, 0, 8}},
       true,
       "write " + dir_ / "settings.json: no space left on device" + backup_note,
       "user\nhoo",
       {".settings.json.harbor-bell-backup"}},
      {"in place, no room",
       {{Step::kReserve, ENOSPC}},
       true,
       "write " + dir_ / "settings.json: no space left on device",
       "user\n",
       {}},
      {"in place, no space reservation",
       {{Step::kReserve, EOPNOTSUPP}},
       true,
       "",
       "user\nhooked\n",
       {}},
      {"sync after the rewrite fails",
       {{Step::kSync, EIO, 2}},
       true,
       "sync " + dir_ / "settings.json: input/output error" + sync_note,
       "user\nhooked\n",
       {".settings.json.harbor-bell-backup"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : harness::NamesIn(dir_.path())) unlink((dir_ / name).c_str());
    harness::WriteFile(path_, "user\n");
    if (c.linked) link(path_.c_str(), (dir_ / "link").c_str());
    const ino_t before = harness::Inode(path_);
    for (const Fault& f : c.faults) InjectFault(f.step, f.err, f.first, f.count, f.room);
    EXPECT_EQ(Update(), c.err);
    ClearFaults();
    EXPECT_EQ(harness::ReadFile(path_), c.after);
    std::vector<std::string> left = c.left;
    left.push_back("settings.json");
    if (c.linked) left.push_back("link");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(harness::NamesIn(dir_.path()), left);
    if (c.linked) {
      EXPECT_EQ(harness::Inode(path_), before);
    }
    // The next run finishes what a failure left, and leaves nothing behind.
    EXPECT_EQ(Update(), "");
    EXPECT_EQ(harness::ReadFile(path_), "user\nhooked\n");
    left.erase(std::remove(left.begin(), left.end(), ".settings.json.harbor-bell-backup"),
               left.end());
    EXPECT_EQ(harness::NamesIn(dir_.path()), left);
  }
}

TEST_F(UpdateFileTest, NewContentBeyondTheBoundIsRefused) {
  harness::WriteFile(path_, "user\n");
  EXPECT_EQ(UpdateFile(path_, 10, addHooked).message(), path_ + ": file too large");
  EXPECT_EQ(harness::ReadFile(path_), "user\n");
  EXPECT_EQ(harness::NamesIn(dir_.path()), std::vector<std::string>{"settings.json"});
}

// Having the file open is no change: a program that holds it open for
// writing (and writes nothing) does not stop a replacement, one that reads
// it does not stop a rewrite in place, and one that writes it while it must
// be rewritten in place is waited for.
TEST_F(UpdateFileTest, HoldingTheFileOpenIsNoChange) {
  for (auto [linked, flags] : {std::pair{false, O_WRONLY}, {false, O_RDONLY}, {true, O_RDONLY}}) {
    SCOPED_TRACE(std::to_string(linked) + " " + std::to_string(flags));
    unlink((dir_ / "link").c_str());
    harness::WriteFile(path_, "user\n");
    if (linked) link(path_.c_str(), (dir_ / "link").c_str());
    const ino_t before = harness::Inode(path_);
    Holder holder(path_, flags);
    EXPECT_EQ(Update(), "");
    EXPECT_EQ(harness::ReadFile(path_), "user\nhooked\n");
    if (linked) {
      EXPECT_EQ(harness::Inode(path_), before);
    }
  }
  harness::WriteFile(path_, "user\n");
  pid_t writer = fork();
  if (writer == 0) {
    int fd = open(path_.c_str(), O_WRONLY);
    usleep(200000);
    close(fd);
    _exit(0);
  }
  usleep(50000);
  EXPECT_EQ(Update(), "");
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(harness::ReadFile(path_), "user\nhooked\n");
}

// No wait lasts for ever: a lock on the directory that another process
// holds is waited for 10 s, a writer that keeps a file to be rewritten in
// place open 2 s; then the update gives up, saying what it waited for, and
// the file is as it was. A lock given back in time is taken.
TEST_F(UpdateFileTest, WaitsEndAndSayWhatWasWaitedFor) {
  harness::WriteFile(path_, "user\n");
  {
    Descriptor dir(open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_EQ(flock(dir.get(), LOCK_EX), 0);
    EXPECT_EQ(Update(),
              path_ + ": another harbor-bell install is running (it holds " + dir_.path() + ")");
    EXPECT_EQ(harness::ReadFile(path_), "user\n");
    pid_t releaser = fork();
    if (releaser == 0) {
      usleep(300000);
      _exit(0);
    }
    dir.reset();  // the child still holds the lock, until it ends
    EXPECT_EQ(Update(), "");
    waitpid(releaser, nullptr, 0);
  }
  EXPECT_EQ(harness::ReadFile(path_), "user\nhooked\n");
  harness::WriteFile(path_, "user\n");
  link(path_.c_str(), (dir_ / "link").c_str());
  Holder writer(path_, O_WRONLY);
  EXPECT_EQ(Update(), path_ + ": open for writing in another program, so it cannot be rewritten");
  EXPECT_EQ(harness::ReadFile(path_), "user\n");
  EXPECT_EQ(harness::NamesIn(dir_.path()), (std::vector<std::string>{"link", "settings.json"}));
}

// Another process's write lease refuses every open, without blocking, until
// it is given back (at the latest when the kernel breaks it): the update
// waits for it, however long the holder takes within that time.
TEST_F(UpdateFileTest, AnotherProcesssLeaseIsWaitedOut) {
  harness::WriteFile(path_, "user\n");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    sigprocmask(SIG_BLOCK, &io, nullptr);
    int fd = open(path_.c_str(), O_RDONLY);
    const bool leased = fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    (void)!write(ready[1], leased ? "l" : "n", 1);
    if (!leased) _exit(1);
    int sig = 0;
    sigwait(&io, &sig);  // the break; the holder takes its time
    usleep(300000);
    fcntl(fd, F_SETLEASE, F_UNLCK);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(byte, 'l') << "no lease to be had here";
  EXPECT_EQ(Update(), "");
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(harness::ReadFile(path_), "user\nhooked\n");
}

// Another program writes the file between its reading and the swap, and the
// swap back then fails: the other version stays under the temporary name,
// and the next run names it rather than removing it. Where the swap back
// finds the file renamed away (ENOENT), that is a change like any other:
// the file is read again, and the other version is named all the same.
TEST_F(UpdateFileTest, ASwapBackThatFailsLeavesTheOtherVersionNamed) {
  for (int err : {EIO, ENOENT}) {
    SCOPED_TRACE(err);
    for (const std::string& name : harness::NamesIn(dir_.path())) unlink((dir_ / name).c_str());
    harness::WriteFile(path_, "user\n");
    int calls = 0;
    InjectFault(Step::kExchange, err, 2);
    const std::string message = UpdateFile(path_, kBound, [&](std::string_view old, bool exists) {
                                  if (calls++ == 0) harness::WriteFile(path_, "theirs\n");
                                  return addHooked(old, exists);
                                }).message();
    ClearFaults();
    std::vector<std::string> names = harness::NamesIn(dir_.path());
    ASSERT_EQ(names.size(), 2u);
    const std::string leftover = dir_ / names[0];
    const std::string named = path_ + ": " + leftover +
                              " holds another version of this file (left by an interrupted save): "
                              "compare the two and remove it";
    EXPECT_EQ(message, err == EIO ? "rename " + path_ + ": input/output error" : named);
    EXPECT_TRUE(IsTemporaryName(names[0], "settings.json")) << names[0];
    EXPECT_EQ(harness::ReadFile(leftover), "theirs\n");
    EXPECT_EQ(Update(), named);
    EXPECT_EQ(harness::ReadFile(leftover), "theirs\n");
  }
}

// A program that changes the file before every write is given up on after a
// few tries, and the file stays as it wrote it the last time.
TEST_F(UpdateFileTest, AFileThatKeepsChangingIsLeftAsTheOtherProgramWroteIt) {
  harness::WriteFile(path_, "user\n");
  int calls = 0;
  error::Error err = UpdateFile(path_, kBound, [&](std::string_view old, bool exists) {
    harness::WriteFile(path_, "theirs " + std::to_string(++calls) + "\n");
    return addHooked(old, exists);
  });
  EXPECT_EQ(err.message(), path_ + ": changed by another program while being updated");
  EXPECT_EQ(harness::ReadFile(path_), "theirs " + std::to_string(calls) + "\n");
  EXPECT_EQ(harness::NamesIn(dir_.path()), std::vector<std::string>{"settings.json"});
}

// A file that another program puts a directory in place of, between the
// reading and the writing, is read again and refused; the directory stays.
TEST_F(UpdateFileTest, AFileReplacedByADirectoryMeanwhileIsLeftAlone) {
  harness::WriteFile(path_, "user\n");
  int calls = 0;
  error::Error err = UpdateFile(path_, kBound, [&](std::string_view old, bool exists) {
    if (calls++ == 0) {
      unlink(path_.c_str());
      mkdir(path_.c_str(), 0755);
      harness::WriteFile(path_ + "/kept", "the user's");
    }
    return addHooked(old, exists);
  });
  EXPECT_EQ(err.message(), path_ + ": not a regular file");
  EXPECT_EQ(harness::NamesIn(path_), std::vector<std::string>{"kept"});
  EXPECT_EQ(harness::NamesIn(dir_.path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace fsys
