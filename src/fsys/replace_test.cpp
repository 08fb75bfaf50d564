/*
 * Checks the replacement of files against a real file system, in a temporary directory. The helper
 * replace() reads a snapshot and writes at once, giving the outcome as a string; the tests of
 * interference call ReadSnapshot and ReplaceSnapshot themselves, so that a change fits in between.
 * Afterwards a test compares content, permission bits, link texts or inodes, and often the names
 * in the directory, where a temporary or backup file left behind would show. Attempts that need
 * another user or a resource limit run in a child process, so that the test process keeps its own.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fsys/replace.h"
#include "test_support.h"

namespace fsys {
namespace {

using harness::InChild;
using harness::kUnprivilegedUid;

// Uses lstat, so a symbolic link is not followed; the mask drops the file type. A path that cannot
// be looked at gives 0, since st starts zeroed.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// readlink adds no terminating null, so the string is built from the returned length.
std::string linkText(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "<not a link>" : std::string(buf, size_t(n));
}

// Reads the file and replaces it at once, as the installer does: "ok", or
// "changed" when the file was no longer as read, or the error.
std::string replace(const std::string& path, std::string_view data) {
  // The bound is 1 MiB, far above any content used with this helper, so the size limit plays no
  // part here.
  error::Result<Snapshot> snap = ReadSnapshot(path, 1 << 20);
  if (!snap.ok()) return snap.error().message();
  error::Result<Written> done = ReplaceSnapshot(snap.value(), data);
  if (!done.ok()) return done.error().message();
  // Every outcome but kDone reads "changed", kHeldOpen included; a test that must tell the two
  // apart has to call ReplaceSnapshot itself.
  return done.value() == Written::kDone ? "ok" : "changed";
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  // Root writes anywhere, so when the tests run as root the attempt is made
  // by an unprivileged user who owns the test directory and the file.
  std::string ReplaceAsUnprivileged(const std::string& path, const std::string& data) {
    // The directory is handed over as well, because creating and renaming files needs write
    // permission there, not on the file. Only the top directory changes owner: a subdirectory made
    // by root stays root's.
    if (geteuid() == 0) {
      chown(dir_.path().c_str(), kUnprivilegedUid, kUnprivilegedUid);
      chown(path.c_str(), kUnprivilegedUid, kUnprivilegedUid);
    }
    return InChild([&] { return replace(path, data); }, true);
  }
  harness::TempDir dir_;
  // Fixes the mode of new files whatever umask the tests were started under: 0644 without the bits
  // of 022 is still 0644.
  harness::ScopedUmask umask_{022};
};

TEST_F(ReplaceFileTest, CreatesANewFileWith0644UnderTheUmask) {
  const std::string path = dir_ / "new.json";
  EXPECT_EQ(replace(path, "{}\n"), "ok");
  EXPECT_EQ(harness::ReadFile(path), "{}\n");
  EXPECT_EQ(modeOf(path), 0644u);
  // With 077 all bits for group and others go, so 0644 becomes 0600. The content is empty here,
  // which must still create a file.
  umask(077);
  EXPECT_EQ(replace(dir_ / "private.json", ""), "ok");
  EXPECT_EQ(modeOf(dir_ / "private.json"), 0600u);
  EXPECT_EQ(harness::NamesIn(dir_.path()), (std::vector<std::string>{"new.json", "private.json"}));
}

TEST_F(ReplaceFileTest, KeepsThePermissionBitsOfTheOldFile) {
  for (mode_t mode : {0600u, 0640u, 0755u}) {
    const std::string path = dir_ / "settings.json";
    // The old content is longer than the new, so a tail left over from it would show in the
    // comparison below.
    harness::WriteFile(path, "old content that is longer\n", int(mode));
    EXPECT_EQ(replace(path, "new\n"), "ok");
    EXPECT_EQ(harness::ReadFile(path), "new\n");
    EXPECT_EQ(modeOf(path), mode);
    EXPECT_EQ(harness::NamesIn(dir_.path()), std::vector<std::string>{"settings.json"});
  }
}

TEST_F(ReplaceFileTest, WritesThroughSymbolicLinksAndKeepsThem) {
  // home/.claude/settings.json -> ../dotfiles/claude.json -> real/claude.json
  const std::string home = dir_ / "home";
  mkdir(home.c_str(), 0755);
  mkdir((home + "/.claude").c_str(), 0755);
  mkdir((home + "/dotfiles").c_str(), 0755);
  mkdir((home + "/dotfiles/real").c_str(), 0755);
  harness::WriteFile(home + "/dotfiles/real/claude.json", "old\n", 0600);
  symlink("real/claude.json", (home + "/dotfiles/claude.json").c_str());
  symlink("../dotfiles/claude.json", (home + "/.claude/settings.json").c_str());

  EXPECT_EQ(replace(home + "/.claude/settings.json", "new\n"), "ok");
  EXPECT_EQ(linkText(home + "/.claude/settings.json"), "../dotfiles/claude.json");
  EXPECT_EQ(linkText(home + "/dotfiles/claude.json"), "real/claude.json");
  EXPECT_EQ(harness::ReadFile(home + "/dotfiles/real/claude.json"), "new\n");
  EXPECT_EQ(modeOf(home + "/dotfiles/real/claude.json"), 0600u);
  // All three directories along the chain are listed, so a leftover shows wherever the temporary
  // file was made.
  EXPECT_EQ(harness::NamesIn(home + "/.claude"), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(harness::NamesIn(home + "/dotfiles"),
            (std::vector<std::string>{"claude.json", "real"}));
  EXPECT_EQ(harness::NamesIn(home + "/dotfiles/real"), std::vector<std::string>{"claude.json"});
}

TEST_F(ReplaceFileTest, ADanglingLinkGetsItsTargetCreated) {
  const std::string link = dir_ / "hooks.json";
  symlink("store/hooks.json", link.c_str());
  mkdir((dir_ / "store").c_str(), 0755);
  EXPECT_EQ(replace(link, "{}\n"), "ok");
  EXPECT_EQ(linkText(link), "store/hooks.json");
  EXPECT_EQ(harness::ReadFile(dir_ / "store/hooks.json"), "{}\n");
  EXPECT_EQ(modeOf(dir_ / "store/hooks.json"), 0644u);

  // The target's directory is missing too, and is not created: the error names it as resolved from
  // the link's own directory.
  const std::string nowhere = dir_ / "nowhere.json";
  symlink("missing/dir/file.json", nowhere.c_str());
  EXPECT_EQ(replace(nowhere, "{}\n"),
            "create temporary file in " + dir_.path() + "/missing/dir: no such file or directory");
}

// Each link points to the other, so no target is ever reached; the error names the path asked for,
// and both links stay.
TEST_F(ReplaceFileTest, ALinkLoopFails) {
  symlink("b", (dir_ / "a").c_str());
  symlink("a", (dir_ / "b").c_str());
  EXPECT_EQ(replace(dir_ / "a", "x"),
            "open " + dir_.path() + "/a: too many levels of symbolic links");
  EXPECT_EQ(harness::NamesIn(dir_.path()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ReplaceFileTest, ADirectoryAtThePathIsNotReplaced) {
  mkdir((dir_ / "settings.json").c_str(), 0755);
  // The slash joins first and the plus appends to the finished path, so the expected text is the
  // full path followed by the reason.
  EXPECT_EQ(replace(dir_ / "settings.json", "x"), dir_ / "settings.json" + ": not a regular file");
  EXPECT_EQ(harness::NamesIn(dir_.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(ReplaceFileTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  const std::string path = dir_ / "settings.json";
  harness::WriteFile(path, "{\"keep\": true}\n", 0600);
  // SIGXFSZ keeps its default action, which would end the process with the
  // temporary file still there.
  std::string result = InChild([&] {
    // At most 8 bytes fit in a file, while 100 are written, so the failure comes after part of the
    // data could be stored. The limit is set in the child, as a lowered hard limit could not be
    // raised again by an ordinary user.
    rlimit limit{8, 8};
    setrlimit(RLIMIT_FSIZE, &limit);
    return replace(path, std::string(100, 'x'));
  });
  EXPECT_EQ(result, "write " + path + ": file too large");
  EXPECT_EQ(harness::ReadFile(path), "{\"keep\": true}\n");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(harness::NamesIn(dir_.path()), std::vector<std::string>{"settings.json"});
}

// A rename needs write permission on the directory only, which the user has here, so the refusal
// must come from the permissions of the file itself.
TEST_F(ReplaceFileTest, AFileThatMayNotBeWrittenIsRefused) {
  const std::string path = dir_ / "settings.json";
  harness::WriteFile(path, "old\n", 0444);
  std::string result = ReplaceAsUnprivileged(path, "new\n");
  EXPECT_EQ(result, "open " + path + ": permission denied");
  EXPECT_EQ(harness::ReadFile(path), "old\n");
  EXPECT_EQ(harness::NamesIn(dir_.path()), std::vector<std::string>{"settings.json"});
}

// Where a new file could not have everything the old one has, the old one is
// rewritten in place, after a backup beside it; in a directory where no file
// may be created there can be no backup, and a rewrite that a kill could cut
// short is not begun.
TEST_F(ReplaceFileTest, AReadOnlyDirectoryIsNotRewrittenWithoutABackup) {
  const std::string dir = dir_ / "ro";
  const std::string path = dir + "/settings.json";
  mkdir(dir.c_str(), 0755);
  // The file itself is writable by everyone, so it is the directory alone that stands in the way.
  harness::WriteFile(path, "old content, longer\n", 0666);
  const ino_t before = harness::Inode(path);
  // Done only after the file exists, as nothing can be created in the directory from then on by an
  // ordinary user.
  chmod(dir.c_str(), 0555);
  EXPECT_EQ(ReplaceAsUnprivileged(path, "new\n"),
            "create backup file in " + dir + ": permission denied");
  EXPECT_EQ(harness::ReadFile(path), "old content, longer\n");
  EXPECT_EQ(harness::Inode(path), before);
  EXPECT_EQ(harness::NamesIn(dir), std::vector<std::string>{"settings.json"});
}

// Renaming a new file over one name would leave the other with the old content. The new content
// under shared.json and the equal inodes show that the file was rewritten in place, and the list
// of names that its backup is gone.
TEST_F(ReplaceFileTest, AHardLinkKeepsSharingTheFile) {
  const std::string path = dir_ / "settings.json";
  harness::WriteFile(path, "old\n", 0640);
  ASSERT_EQ(link(path.c_str(), (dir_ / "shared.json").c_str()), 0);
  EXPECT_EQ(replace(path, "new\n"), "ok");
  EXPECT_EQ(harness::ReadFile(dir_ / "shared.json"), "new\n");
  EXPECT_EQ(harness::Inode(path), harness::Inode(dir_ / "shared.json"));
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_EQ(harness::NamesIn(dir_.path()),
            (std::vector<std::string>{"settings.json", "shared.json"}));
}

std::string attribute(const std::string& path, const char* name) {
  char buf[256];
  ssize_t n = getxattr(path.c_str(), name, buf, sizeof buf);
  return n < 0 ? "<none>" : std::string(buf, size_t(n));
}

TEST_F(ReplaceFileTest, ExtendedAttributesComeAlong) {
  const std::string path = dir_ / "settings.json";
  harness::WriteFile(path, "old\n", 0600);
  // The 8 is the length of "dotfiles" without its terminating null.
  if (setxattr(path.c_str(), "user.origin", "dotfiles", 8, 0) != 0) {
    GTEST_SKIP() << "no user attributes on this file system";
  }
  // A new file that is complete before the swap exists beside the old one, so their inode numbers
  // must differ; an equal number afterwards would mean a rewrite in place.
  const ino_t before = harness::Inode(path);
  EXPECT_EQ(replace(path, "new\n"), "ok");
  EXPECT_EQ(harness::ReadFile(path), "new\n");
  EXPECT_NE(harness::Inode(path), before);  // replaced, not rewritten
  EXPECT_EQ(attribute(path, "user.origin"), "dotfiles");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(harness::NamesIn(dir_.path()), std::vector<std::string>{"settings.json"});
}

// Another program changes the file between its reading and its replacement:
// nothing is written, and the file stays as that program left it, whether it
// is replaced by a new file or rewritten in place (a second link).
TEST_F(ReplaceFileTest, AFileChangedSinceItWasReadIsLeftAsTheOtherProgramWroteIt) {
  const std::string path = dir_ / "settings.json";
  // The first case keeps the length at 4 bytes, so size alone cannot reveal it; the rename puts
  // another inode at the path, and the removal leaves none.
  const struct {
    const char* name;
    std::function<void()> change;
    const char* after;  // the file's bytes afterwards; null: no file
  } cases[] = {
      {"written in place, same size", [&] { harness::WriteFile(path, "OLD\n"); }, "OLD\n"},
      {"truncated", [&] { truncate(path.c_str(), 0); }, ""},
      {"grown", [&] { harness::WriteFile(path, "old\nmore\n"); }, "old\nmore\n"},
      {"renamed over",
       [&] {
         harness::WriteFile(dir_ / "theirs", "theirs\n");
         rename((dir_ / "theirs").c_str(), path.c_str());
       },
       "theirs\n"},
      {"removed", [&] { unlink(path.c_str()); }, nullptr},
  };
  for (bool linked : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (linked ? ", linked" : ""));
      // Clears the link of the previous round, since link() fails where the name is taken. In
      // rounds without one the unlink fails, which does no harm.
      unlink((dir_ / "link").c_str());
      harness::WriteFile(path, "old\n");
      // Made before the read, because adding a link alters the inode's link count and change time,
      // and only c.change() may come after the snapshot.
      if (linked) link(path.c_str(), (dir_ / "link").c_str());
      error::Result<Snapshot> snap = ReadSnapshot(path, 1 << 20);
      ASSERT_EQ(snap.error().message(), "");
      c.change();
      error::Result<Written> done = ReplaceSnapshot(snap.value(), "new\n");
      EXPECT_EQ(done.error().message(), "");
      EXPECT_EQ(done.value(), Written::kChanged);
      if (c.after) {
        EXPECT_EQ(harness::ReadFile(path), c.after);
      } else {
        EXPECT_FALSE(harness::Exists(path));
      }
      // The second name survives every change, so "removed" with a link leaves just "link". It
      // goes to the front to keep the expected names in alphabetical order.
      std::vector<std::string> names;
      if (c.after) names.push_back("settings.json");
      if (linked) names.insert(names.begin(), "link");
      EXPECT_EQ(harness::NamesIn(dir_.path()), names);
    }
  }
}

TEST_F(ReplaceFileTest, AFileCreatedSinceNoneWasFoundIsLeftAlone) {
  const std::string path = dir_ / "settings.json";
  error::Result<Snapshot> snap = ReadSnapshot(path, 1 << 20);
  ASSERT_EQ(snap.error().message(), "");
  // A missing file is a valid snapshot, not an error, and the replacement may then only create: a
  // file that has appeared since counts as changed.
  EXPECT_FALSE(snap.value().exists());
  harness::WriteFile(path, "theirs\n");
  error::Result<Written> done = ReplaceSnapshot(snap.value(), "new\n");
  EXPECT_EQ(done.error().message(), "");
  EXPECT_EQ(done.value(), Written::kChanged);
  EXPECT_EQ(harness::ReadFile(path), "theirs\n");
  EXPECT_EQ(harness::NamesIn(dir_.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(ReplaceFileTest, OddFilesAreRefusedWithoutBlocking) {
  // Nothing has the other end open, so a plain blocking open for reading would wait for a writer.
  mkfifo((dir_ / "fifo").c_str(), 0644);
  // One byte more than the bound of 100 used below.
  harness::WriteFile(dir_ / "big", std::string(101, 'x'));
  // A terminal that nothing is typed into: a blocking read would wait for ever.
  const int pty = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0);
  // The terminal side can be opened only once access is granted and it is unlocked.
  ASSERT_EQ(grantpt(pty), 0);
  ASSERT_EQ(unlockpt(pty), 0);
  symlink(ptsname(pty), (dir_ / "terminal").c_str());
  const struct {
    std::string path, err;
  } cases[] = {
      {dir_ / "fifo", dir_ / "fifo: not a regular file"},
      {dir_ / "terminal", dir_ / "terminal: not a regular file"},
      {dir_.path(), dir_.path() + ": not a regular file"},
      {dir_ / "big", dir_ / "big: file too large"},
      {"/dev/zero", "/dev/zero: file too large"},
  };
  // Both ways of reading must give the same error. It names the path as given, so the terminal
  // appears under its link; /dev/zero never ends, so only the bound stops it.
  for (const auto& c : cases) {
    error::Result<Snapshot> snap = ReadSnapshot(c.path, 100);
    EXPECT_EQ(snap.error().message(), c.err);
    error::Result<std::string> data = ReadFile(c.path, 100);
    EXPECT_EQ(data.error().message(), c.err);
  }
  // Kept open until here, because the terminal side is usable only while this side is.
  close(pty);
  // Also a character device, but accepted, unlike the terminal: it reads as empty and exists
  // without being a regular file.
  error::Result<Snapshot> null = ReadSnapshot("/dev/null", 100);
  EXPECT_EQ(null.error().message(), "");
  EXPECT_TRUE(null.value().exists());
  EXPECT_FALSE(null.value().regular());
  EXPECT_EQ(null.value().data, "");
}

TEST_F(ReplaceFileTest, ANewFileIsCreatedWholeAndNothingExistingIsTouched) {
  const std::string path = dir_ / "config.toml";
  EXPECT_EQ(CreateNewFile(path, "text\n").message(), "");
  EXPECT_EQ(harness::ReadFile(path), "text\n");
  EXPECT_EQ(modeOf(path), 0644u);
  // A name already taken is no error, so an empty message does not prove that the data was
  // written.
  EXPECT_EQ(CreateNewFile(path, "other\n").message(), "");
  EXPECT_EQ(harness::ReadFile(path), "text\n");
  symlink("nowhere", (dir_ / "dangling").c_str());
  EXPECT_EQ(CreateNewFile(dir_ / "dangling", "x").message(), "");
  EXPECT_EQ(linkText(dir_ / "dangling"), "nowhere");
  // No "nowhere" in the list: the dangling link was not followed to create its target.
  EXPECT_EQ(harness::NamesIn(dir_.path()), (std::vector<std::string>{"config.toml", "dangling"}));
}

}  // namespace
}  // namespace fsys
