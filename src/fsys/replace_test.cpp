#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return {"<cannot list " + dir + ">"};
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::string LinkText(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "<not a link>" : std::string(buf, size_t(n));
}

std::string Describe(const error::Error& err) {
  return err ? err.message() : "ok";
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  // Root writes anywhere, so when the tests run as root the attempt is made
  // by an unprivileged user who owns the test directory and the file.
  std::string ReplaceAsUnprivileged(const std::string& path, const std::string& data) {
    if (geteuid() == 0) {
      chown(dir_.path().c_str(), kUnprivilegedUid, kUnprivilegedUid);
      chown(path.c_str(), kUnprivilegedUid, kUnprivilegedUid);
    }
    return InChild([&] { return Describe(ReplaceFile(path, data)); }, true);
  }
  harness::TempDir dir_;
  harness::ScopedUmask umask_{022};
};

TEST_F(ReplaceFileTest, CreatesANewFileWith0644UnderTheUmask) {
  const std::string path = dir_ / "new.json";
  EXPECT_EQ(Describe(ReplaceFile(path, "{}\n")), "ok");
  EXPECT_EQ(harness::ReadFile(path), "{}\n");
  EXPECT_EQ(Mode(path), 0644u);
  umask(077);
  EXPECT_EQ(Describe(ReplaceFile(dir_ / "private.json", "")), "ok");
  EXPECT_EQ(Mode(dir_ / "private.json"), 0600u);
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"new.json", "private.json"}));
}

TEST_F(ReplaceFileTest, KeepsThePermissionBitsOfTheOldFile) {
  for (mode_t mode : {0600u, 0640u, 0755u}) {
    const std::string path = dir_ / "settings.json";
    harness::WriteFile(path, "old content that is longer\n", int(mode));
    EXPECT_EQ(Describe(ReplaceFile(path, "new\n")), "ok");
    EXPECT_EQ(harness::ReadFile(path), "new\n");
    EXPECT_EQ(Mode(path), mode);
    EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"settings.json"});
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

  EXPECT_EQ(Describe(ReplaceFile(home + "/.claude/settings.json", "new\n")), "ok");
  EXPECT_EQ(LinkText(home + "/.claude/settings.json"), "../dotfiles/claude.json");
  EXPECT_EQ(LinkText(home + "/dotfiles/claude.json"), "real/claude.json");
  EXPECT_EQ(harness::ReadFile(home + "/dotfiles/real/claude.json"), "new\n");
  EXPECT_EQ(Mode(home + "/dotfiles/real/claude.json"), 0600u);
  EXPECT_EQ(Names(home + "/.claude"), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(Names(home + "/dotfiles"), (std::vector<std::string>{"claude.json", "real"}));
  EXPECT_EQ(Names(home + "/dotfiles/real"), std::vector<std::string>{"claude.json"});
}

TEST_F(ReplaceFileTest, ADanglingLinkGetsItsTargetCreated) {
  const std::string link = dir_ / "hooks.json";
  symlink("store/hooks.json", link.c_str());
  mkdir((dir_ / "store").c_str(), 0755);
  EXPECT_EQ(Describe(ReplaceFile(link, "{}\n")), "ok");
  EXPECT_EQ(LinkText(link), "store/hooks.json");
  EXPECT_EQ(harness::ReadFile(dir_ / "store/hooks.json"), "{}\n");
  EXPECT_EQ(Mode(dir_ / "store/hooks.json"), 0644u);

  const std::string nowhere = dir_ / "nowhere.json";
  symlink("missing/dir/file.json", nowhere.c_str());
  EXPECT_EQ(Describe(ReplaceFile(nowhere, "{}\n")),
            "create temporary file in " + dir_.path() + "/missing/dir: no such file or directory");
}

TEST_F(ReplaceFileTest, ALinkLoopFails) {
  symlink("b", (dir_ / "a").c_str());
  symlink("a", (dir_ / "b").c_str());
  EXPECT_EQ(Describe(ReplaceFile(dir_ / "a", "x")),
            "open " + dir_.path() + "/a: too many levels of symbolic links");
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ReplaceFileTest, ADirectoryAtThePathIsNotReplaced) {
  mkdir((dir_ / "settings.json").c_str(), 0755);
  EXPECT_EQ(Describe(ReplaceFile(dir_ / "settings.json", "x")),
            "rename " + dir_.path() + "/settings.json: is a directory");
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(ReplaceFileTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  const std::string path = dir_ / "settings.json";
  harness::WriteFile(path, "{\"keep\": true}\n", 0600);
  // SIGXFSZ keeps its default action, which would end the process with the
  // temporary file still there.
  std::string result = InChild([&] {
    rlimit limit{8, 8};
    setrlimit(RLIMIT_FSIZE, &limit);
    return Describe(ReplaceFile(path, std::string(100, 'x')));
  });
  EXPECT_EQ(result, "write " + path + ": file too large");
  EXPECT_EQ(harness::ReadFile(path), "{\"keep\": true}\n");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(ReplaceFileTest, AFileThatMayNotBeWrittenIsRefused) {
  const std::string path = dir_ / "settings.json";
  harness::WriteFile(path, "old\n", 0444);
  std::string result = ReplaceAsUnprivileged(path, "new\n");
  EXPECT_EQ(result, "open " + path + ": permission denied");
  EXPECT_EQ(harness::ReadFile(path), "old\n");
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(ReplaceFileTest, AReadOnlyDirectoryFailsBeforeTouchingTheFile) {
  const std::string dir = dir_ / "ro";
  const std::string path = dir + "/settings.json";
  mkdir(dir.c_str(), 0755);
  harness::WriteFile(path, "old\n", 0666);
  chmod(dir.c_str(), 0555);
  std::string result = ReplaceAsUnprivileged(path, "new\n");
  EXPECT_EQ(result, "create temporary file in " + dir + ": permission denied");
  EXPECT_EQ(harness::ReadFile(path), "old\n");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace fsys
