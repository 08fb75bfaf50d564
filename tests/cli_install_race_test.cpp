// install against another program saving Claude Code's settings file at the
// same moment, as the agent itself and editors do (in place, also from a
// descriptor opened first; by a rename over it; or by moving it away and
// writing anew): real processes, random timing, hundreds of rounds. After
// each round neither the user's settings nor the other program's save may be
// missing; a refusal is allowed, but it must leave the file byte for byte as
// the other program saved it. The file is either replaced by install or,
// when it has a second hard link, rewritten in place.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.h"
#include "run_binary.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

enum class Saver {
  kInPlace,    // open with truncation, a pause, then write
  kRename,     // write a file of its own beside it, then rename it over
  kMoveAway,   // rename the file away, write a new one in its place, remove the old
  kOpenFirst,  // open it for writing, then after a pause truncate, pause again and write
};

// How install has to write the settings file.
enum class Update {
  kReplace,  // a new file swapped in
  kRewrite,  // the file itself, which a second hard link shares
};

const char kUserSettings[] = "{\"theme\": \"dark\", \"user\": \"keep\"}";

// The user's settings with one more member, before the others.
std::string withMember(const std::string& member) {
  return "{" + member + ", " + std::string(kUserSettings + 1);
}

std::string otherProgramsSave(int round) {
  return withMember("\"saved\": " + std::to_string(round));
}

void sleepMicros(long micros) {
  timespec t{micros / 1000000, (micros % 1000000) * 1000};
  while (nanosleep(&t, &t) != 0) {
  }
}

void writeWhole(int fd, const std::string& data) {
  for (size_t done = 0; done < data.size();) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) _exit(3);
    done += size_t(n);
  }
}

void save(Saver saver, const std::string& path, const std::string& data, std::mt19937& rng) {
  if (saver == Saver::kInPlace) {
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) _exit(4);
    sleepMicros(std::uniform_int_distribution<long>(0, 4000)(rng));
    writeWhole(fd, data);
    close(fd);
    return;
  }
  if (saver == Saver::kOpenFirst) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) _exit(4);
    sleepMicros(std::uniform_int_distribution<long>(0, 4000)(rng));
    if (ftruncate(fd, 0) != 0) _exit(4);
    sleepMicros(std::uniform_int_distribution<long>(0, 4000)(rng));
    writeWhole(fd, data);
    close(fd);
    return;
  }
  if (saver == Saver::kMoveAway) {
    const std::string old = path + "~";
    if (rename(path.c_str(), old.c_str()) != 0) _exit(5);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) _exit(4);
    writeWhole(fd, data);
    close(fd);
    unlink(old.c_str());
    return;
  }
  const std::string temp = path + ".saver";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) _exit(4);
  writeWhole(fd, data);
  close(fd);
  if (rename(temp.c_str(), path.c_str()) != 0) _exit(5);
}

// The other program: once install opens the file it watches (its Cursor
// file, read shortly before the settings file, or the settings file itself),
// it waits a random while and saves. It tells the parent through ready that
// it is watching.
pid_t startSaver(Saver saver, const std::string& home, int round, unsigned seed) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid != 0) {
    close(ready[1]);
    char byte;
    (void)!read(ready[0], &byte, 1);
    close(ready[0]);
    return pid;
  }
  close(ready[0]);
  std::mt19937 rng(seed);
  const std::string settings = home + "/.claude/settings.json";
  const std::string watched = rng() % 2 ? settings : home + "/.cursor/hooks.json";
  int in = inotify_init1(IN_CLOEXEC);
  if (in < 0 || inotify_add_watch(in, watched.c_str(), IN_OPEN) < 0) _exit(2);
  (void)!write(ready[1], "r", 1);
  close(ready[1]);
  char events[4096];
  if (read(in, events, sizeof events) <= 0) _exit(2);
  sleepMicros(std::uniform_int_distribution<long>(0, 4000)(rng));
  save(saver, settings, otherProgramsSave(round), rng);
  _exit(0);
}

struct Tally {
  int rounds = 0;
  int both_kept = 0;
  int refused = 0;
  int user_lost = 0;
  int save_lost = 0;
  int refused_but_changed = 0;
  int other = 0;
  std::string first_fault;
};

std::string describe(const Tally& t) {
  std::ostringstream out;
  out << t.rounds << " rounds: " << t.both_kept << " kept both, " << t.refused << " refused, "
      << t.user_lost << " lost the user's settings, " << t.save_lost
      << " lost the other program's save, " << t.refused_but_changed
      << " refused but changed the file, " << t.other << " other";
  return out.str();
}

json::Value* member(json::Value& doc, const char* key) {
  return doc.is_object() ? doc.Find(key) : nullptr;
}

void judgeRound(Tally& tally, const harness::RunResult& r, const std::string& settings, int round) {
  ++tally.rounds;
  const std::string after = harness::ReadFile(settings);
  const std::string saved = otherProgramsSave(round);
  auto fault = [&](int& counter, const std::string& what) {
    ++counter;
    if (tally.first_fault.empty()) {
      tally.first_fault = what + "; exit " + std::to_string(r.status) + ", stderr " + r.err +
                          ", file afterwards: " + after;
    }
  };
  if (r.status == 1 && r.err.rfind("harbor-bell: " + settings + ": ", 0) == 0) {
    if (after == saved) {
      ++tally.refused;
    } else {
      fault(tally.refused_but_changed, "refused, but the file is not the other program's save");
    }
    return;
  }
  if (r.status != 0 || !r.err.empty()) return fault(tally.other, "unexpected result");
  error::Result<json::Value> doc = json::Parse(after);
  if (!doc.ok()) return fault(tally.other, "not JSON afterwards");
  const json::Value* user = member(doc.value(), "user");
  const json::Value* mark = member(doc.value(), "saved");
  if (!user || !user->is_string() || user->str() != "keep") {
    return fault(tally.user_lost, "the user's settings are gone");
  }
  if (!mark || json::Encode(*mark) != std::to_string(round)) {
    return fault(tally.save_lost, "the other program's save is gone");
  }
  ++tally.both_kept;
}

// One lane of rounds in a home directory of its own; the tally comes back
// as a line of numbers and the first fault's description.
Tally runLane(Saver saver, Update update, int rounds, unsigned seed) {
  harness::TempDir home;
  fs::create_directories(home / ".claude");
  fs::create_directories(home / ".cursor");
  const std::string settings = home / ".claude/settings.json";
  harness::Run({.args = {"install"}, .env = {"HOME=" + home.path()}});
  Tally tally;
  for (int round = 0; round < rounds; ++round) {
    harness::WriteFile(settings, kUserSettings);
    if (update == Update::kRewrite) {
      unlink((home / ".claude/shared.json").c_str());
      if (link(settings.c_str(), (home / ".claude/shared.json").c_str()) != 0) {
        ++tally.rounds;
        ++tally.other;
        if (tally.first_fault.empty()) tally.first_fault = "cannot link the settings file";
        continue;
      }
    }
    pid_t pid = startSaver(saver, home.path(), round, seed + unsigned(round));
    harness::RunResult r = harness::Run({.args = {"install"}, .env = {"HOME=" + home.path()}});
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    if (pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++tally.rounds;
      ++tally.other;
      if (tally.first_fault.empty()) tally.first_fault = "the other program failed";
      continue;
    }
    judgeRound(tally, r, settings, round);
  }
  return tally;
}

// Runs lane in child processes side by side, so that hundreds of rounds take
// a few seconds, and gives back what each returned.
std::vector<std::string> inLanes(int lanes, const std::function<std::string(unsigned)>& lane) {
  harness::PrepareForkedRuns();
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < lanes; ++i) {
    int fds[2];
    if (pipe(fds) != 0) break;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string out = lane(std::random_device{}());
      (void)!write(fds[1], out.data(), out.size());
      _exit(0);
    }
    close(fds[1]);
    children.emplace_back(pid, fds[0]);
  }
  std::vector<std::string> outs;
  for (auto [pid, fd] : children) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(fd);
    waitpid(pid, nullptr, 0);
    outs.push_back(std::move(text));
  }
  return outs;
}

// Counts and, after a line feed, the first fault's description.
std::string serialise(const std::vector<int>& counts, const std::string& first_fault) {
  std::string out;
  for (int n : counts) out += std::to_string(n) + " ";
  return out + "\n" + first_fault;
}

// Adds the counts of text into counts; gives its first fault.
std::string addUp(const std::string& text, std::vector<int*> counts) {
  std::istringstream in(text);
  for (int* count : counts) {
    int n = 0;
    in >> n;
    *count += n;
  }
  std::string first;
  std::getline(in, first);
  std::getline(in, first, '\0');
  return first;
}

Tally race(Saver saver, Update update, int lanes, int rounds_per_lane) {
  Tally total;
  for (const std::string& text : inLanes(lanes, [&](unsigned seed) {
         Tally t = runLane(saver, update, rounds_per_lane, seed);
         return serialise({t.rounds, t.both_kept, t.refused, t.user_lost, t.save_lost,
                           t.refused_but_changed, t.other},
                          t.first_fault);
       })) {
    std::string first =
        addUp(text, {&total.rounds, &total.both_kept, &total.refused, &total.user_lost,
                     &total.save_lost, &total.refused_but_changed, &total.other});
    if (total.first_fault.empty()) total.first_fault = first;
  }
  return total;
}

class RaceInstallTest : public ::testing::TestWithParam<std::tuple<Saver, Update>> {};

TEST_P(RaceInstallTest, NeitherTheUsersSettingsNorTheOtherProgramsSaveIsLost) {
  const int lanes = 8, rounds_per_lane = 40;
  Tally t = race(std::get<0>(GetParam()), std::get<1>(GetParam()), lanes, rounds_per_lane);
  std::printf("%s\n", describe(t).c_str());
  EXPECT_EQ(t.rounds, lanes * rounds_per_lane);
  EXPECT_EQ(t.both_kept + t.refused, t.rounds) << describe(t) << "\nfirst: " << t.first_fault;
}

std::string raceName(const ::testing::TestParamInfo<std::tuple<Saver, Update>>& info) {
  const auto [saver, update] = info.param;
  const char* names[] = {"InPlace", "Rename", "MoveAway", "OpenFirst"};
  return std::string(names[int(saver)]) + (update == Update::kReplace ? "" : "Linked");
}

INSTANTIATE_TEST_SUITE_P(Race, RaceInstallTest,
                         ::testing::Combine(::testing::Values(Saver::kInPlace, Saver::kRename,
                                                              Saver::kMoveAway, Saver::kOpenFirst),
                                            ::testing::Values(Update::kReplace, Update::kRewrite)),
                         raceName);

}  // namespace

namespace {

// What a kill -9 at a random moment of install left behind.
struct KillTally {
  int runs = 0;
  int leftovers = 0;         // a name other than the files themselves remains
  int partial_config = 0;    // config.toml exists but is not the whole default text
  int partial_settings = 0;  // an agent's file is not whole JSON, and no whole backup is there
  int lost = 0;              // the user's settings are in neither the file nor a backup
  int backed_up = 0;         // the file is partial, and a whole backup stands beside it
  std::string first_fault;
};

std::string describe(const KillTally& t) {
  return std::to_string(t.runs) + " runs killed: " + std::to_string(t.leftovers) +
         " left another name, " + std::to_string(t.partial_config) +
         " left a partial configuration file, " + std::to_string(t.partial_settings) +
         " left a partial settings file without a whole backup, " + std::to_string(t.lost) +
         " lost the user's settings (" + std::to_string(t.backed_up) +
         " left a partial settings file beside a whole backup)";
}

pid_t spawnInstall(const std::string& home) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> args = harness::BinaryArgv(harness::BinaryPath(), {"install"});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string env_home = "HOME=" + home;
    char* envp[] = {env_home.data(), nullptr};
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  return pid;
}

// Whether text is a whole settings document, and whether it holds the
// user's settings.
struct Judged {
  bool whole = false;
  bool users = false;
};

Judged judgeSettings(const std::string& text) {
  error::Result<json::Value> doc = json::Parse(text);
  if (!doc.ok() || !doc.value().is_object() || json::IsBlank(text)) return {};
  const json::Value* user = member(doc.value(), "user");
  return {true, user && user->is_string() && user->str() == "keep"};
}

// The settings file that the user had (users), or none.
const char kSettings[] = "/.claude/settings.json";
const char kBackup[] = "/.claude/.settings.json.harbor-bell-backup";

void judgeKill(KillTally& t, const std::string& home, const std::string& default_config, bool users,
               bool after_next_run) {
  ++t.runs;
  auto fault = [&](int& counter, const std::string& what) {
    ++counter;
    if (t.first_fault.empty()) t.first_fault = what;
  };
  for (const char* dir : {".claude", ".cursor", ".config/harbor-bell"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home + "/" + dir, ec)) {
      std::string name = e.path().filename().string();
      if (name != "settings.json" && name != "hooks.json" && name != "config.toml" &&
          name != "shared.json") {
        fault(t.leftovers, "left " + e.path().string());
      }
    }
  }
  const std::string config = home + "/.config/harbor-bell/config.toml";
  if (harness::Exists(config) && harness::ReadFile(config) != default_config) {
    fault(t.partial_config, "config.toml holds: " + harness::ReadFile(config));
  }
  const std::string hooks = home + "/.cursor/hooks.json";
  if (harness::Exists(hooks) && !judgeSettings(harness::ReadFile(hooks)).whole) {
    fault(t.partial_settings, "hooks.json holds: " + harness::ReadFile(hooks).substr(0, 200));
  }
  const Judged file = harness::Exists(home + kSettings)
                          ? judgeSettings(harness::ReadFile(home + kSettings))
                          : Judged{!users, false};
  const Judged backup = !after_next_run && harness::Exists(home + kBackup)
                            ? judgeSettings(harness::ReadFile(home + kBackup))
                            : Judged{};
  if (!file.whole && backup.whole) ++t.backed_up;
  if (!file.whole && !backup.whole) {
    std::error_code ec;
    fault(t.partial_settings, "settings.json is partial, " +
                                  std::to_string(fs::file_size(home + kSettings, ec)) +
                                  " bytes, and no whole backup");
  }
  if (users && !(file.whole && file.users) && !(backup.whole && backup.users)) {
    fault(t.lost, "the user's settings are gone");
  }
}

// How install has to write the settings file, and how large it is: large
// enough that a kill falls into the writing often.
struct KillCase {
  Update update;
  size_t padding;
};

class RaceKillTest : public ::testing::TestWithParam<KillCase> {};

// Kills install at random moments, then runs it again: a kill never leaves
// a partial file without a whole backup beside it, and the next install
// leaves nothing behind and has lost no version of the user's settings
// (it removes a temporary name that a kill in the instant of a swap left,
// and puts back or removes a backup).
TEST_P(RaceKillTest, AKillAtAnyMomentLosesNothingAndTheNextRunLeavesNothingBehind) {
  std::string default_config;
  {
    harness::TempDir home;
    harness::Run({.args = {"install"}, .env = {"HOME=" + home.path()}});
    default_config = harness::ReadFile(home / ".config/harbor-bell/config.toml");
  }
  const KillCase kc = GetParam();
  const std::string settings = withMember("\"pad\": \"" + std::string(kc.padding, 'x') + "\"");
  // How long one install takes here, as the range of the moments to kill at.
  long span_micros = 12000;
  {
    harness::TempDir home;
    fs::create_directories(home / ".claude");
    harness::WriteFile(home / ".claude/settings.json", settings);
    timespec a{}, b{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    harness::Run({.args = {"install"}, .env = {"HOME=" + home.path()}});
    clock_gettime(CLOCK_MONOTONIC, &b);
    span_micros =
        std::max(span_micros,
                 long((b.tv_sec - a.tv_sec) * 1000000 + (b.tv_nsec - a.tv_nsec) / 1000) * 3 / 2);
  }
  // Fifty kills a lane where an install is quick; where it is slow (the
  // sanitizers, an emulator) as many as fit in about ten seconds, at least
  // fifteen.
  const int lanes = 6;
  const int runs_per_lane = int(std::clamp(10000000L / (3 * span_micros), 15L, 50L));
  KillTally killed, next;
  for (const std::string& text : inLanes(lanes, [&](unsigned seed) {
         std::mt19937 rng(seed);
         KillTally k, n;
         for (int run = 0; run < runs_per_lane; ++run) {
           harness::TempDir home;
           const bool users = run % 4 != 0;
           if (users) {
             fs::create_directories(home / ".claude");
             harness::WriteFile(home / ".claude/settings.json", settings);
             if (kc.update == Update::kRewrite) {
               (void)!link((home / ".claude/settings.json").c_str(),
                           (home / ".claude/shared.json").c_str());
             }
           }
           pid_t pid = spawnInstall(home.path());
           sleepMicros(std::uniform_int_distribution<long>(0, span_micros)(rng));
           kill(pid, SIGKILL);
           waitpid(pid, nullptr, 0);
           judgeKill(k, home.path(), default_config, users, false);
           harness::Run({.args = {"install"}, .env = {"HOME=" + home.path()}});
           judgeKill(n, home.path(), default_config, users, true);
         }
         return serialise(
             {k.runs, k.leftovers, k.partial_config, k.partial_settings, k.lost, k.backed_up,
              n.runs, n.leftovers, n.partial_config, n.partial_settings, n.lost, n.backed_up},
             k.first_fault + " / " + n.first_fault);
       })) {
    std::string first = addUp(
        text, {&killed.runs, &killed.leftovers, &killed.partial_config, &killed.partial_settings,
               &killed.lost, &killed.backed_up, &next.runs, &next.leftovers, &next.partial_config,
               &next.partial_settings, &next.lost, &next.backed_up});
    if (killed.first_fault.empty() && first != " / ") killed.first_fault = first;
  }
  std::printf("%s\nafter the next install: %s\n", describe(killed).c_str(), describe(next).c_str());
  EXPECT_EQ(killed.runs, lanes * runs_per_lane);
  // A temporary, partial or backup name stands only while install writes,
  // so a kill leaves one now and then: that figure is printed, not held to.
  EXPECT_EQ(killed.partial_config + killed.partial_settings + killed.lost, 0) << killed.first_fault;
  EXPECT_EQ(next.leftovers + next.partial_config + next.partial_settings + next.lost, 0)
      << killed.first_fault;
}

std::string killName(const ::testing::TestParamInfo<KillCase>& info) {
  return std::string(info.param.update == Update::kReplace ? "Replaced" : "RewrittenInPlace") +
         (info.param.padding > 0 ? "Large" : "Small");
}

INSTANTIATE_TEST_SUITE_P(Race, RaceKillTest,
                         ::testing::Values(KillCase{Update::kReplace, 0},
                                           KillCase{Update::kReplace, 2 << 20},
                                           KillCase{Update::kRewrite, 0},
                                           KillCase{Update::kRewrite, 2 << 20}),
                         killName);

// Twenty installs started at once in one home directory, with large files
// (a second hard link makes install rewrite the settings file in place):
// they take turns, and every one of them succeeds.
TEST(RaceConcurrentInstallsTest, TwentyInstallsAtOnceAllSucceed) {
  const std::string big = withMember("\"pad\": \"" + std::string(5 << 20, 'x') + "\"");
  for (Update update : {Update::kReplace, Update::kRewrite}) {
    SCOPED_TRACE(update == Update::kReplace ? "replaced" : "rewritten in place");
    harness::TempDir home;
    fs::create_directories(home / ".claude");
    fs::create_directories(home / ".cursor");
    harness::WriteFile(home / ".claude/settings.json", big);
    harness::WriteFile(home / ".cursor/hooks.json", big);
    if (update == Update::kRewrite) {
      ASSERT_EQ(link((home / ".claude/settings.json").c_str(), (home / "shared.json").c_str()), 0);
    }
    std::vector<pid_t> pids;
    for (int i = 0; i < 20; ++i) pids.push_back(spawnInstall(home.path()));
    int succeeded = 0;
    for (pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      succeeded += WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    EXPECT_EQ(succeeded, 20);
    for (const char* file : {kSettings, "/.cursor/hooks.json"}) {
      const std::string text = harness::ReadFile(home.path() + file);
      EXPECT_TRUE(judgeSettings(text).users) << file;
      EXPECT_NE(text.find("harbor-bell hook"), std::string::npos) << file;
    }
    std::vector<std::string> names;
    for (const char* dir : {".claude", ".cursor"}) {
      for (const auto& e : fs::directory_iterator(home / dir)) {
        names.push_back(e.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"hooks.json", "settings.json"}));
  }
}

// Thirty installs at once, as a user who may not read the directory
// (mode 0311), so that no lock can be taken: they go on unlocked, and each
// one either succeeds or, where another program changed the file, says so;
// here every change is another install's, and every one succeeds.
TEST(RaceConcurrentInstallsTest, ThirtyInstallsWithoutALockAllSucceed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the installs as another user";
  for (Update update : {Update::kReplace, Update::kRewrite}) {
    SCOPED_TRACE(update == Update::kReplace ? "replaced" : "rewritten in place");
    harness::TempDir home;
    fs::create_directories(home / ".claude");
    fs::create_directories(home / ".cursor");
    harness::WriteFile(home / ".claude/settings.json",
                       withMember("\"pad\": \"" + std::string(200000, 'x') + "\""));
    if (update == Update::kRewrite) {
      ASSERT_EQ(link((home / ".claude/settings.json").c_str(), (home / "shared.json").c_str()), 0);
    }
    harness::GiveToUnprivileged(home.path());
    chmod((home / ".claude").c_str(), 0311);
    std::string results;
    for (const std::string& text : inLanes(30, [&](unsigned) {
           harness::RunResult r = harness::Run(
               {.args = {"install"}, .env = {"HOME=" + home.path()}, .unprivileged = true});
           return std::to_string(r.status) + " " + r.err;
         })) {
      if (text != "0 ") results += text + "\n";
    }
    chmod((home / ".claude").c_str(), 0755);
    EXPECT_EQ(results, "");
    const std::string text = harness::ReadFile(home / ".claude/settings.json");
    EXPECT_TRUE(judgeSettings(text).users);
    EXPECT_NE(text.find("harbor-bell hook claude stop"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home / ".claude")) {
      names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
  }
}

}  // namespace
