// End-to-end checks of the real gantrel binary with a small child script.
//
// gantrel detaches, so the test process makes itself a child subreaper: the
// detached supervisor (and, once it is gone, its children) are re-parented
// to us and can be killed and reaped by pid without leaving zombies.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_bounded.h"
#include "support/test_files.h"
#include "support/test_temp_dir.h"

namespace {

using test_files::ReadFile;
using test_files::WriteFile;

const char kGantrel[] = TREMLOW_BINARY_DIR "/src/supervisor/gantrel";

// SIGHUP, SIGINT, SIGPIPE, SIGALRM, SIGTERM and SIGCHLD.
const char kBlockedMask[] = "0000000000017003";

// Fields of /proc/<pid>/stat after the command name; [0] is the state.
std::vector<std::string> StatFields(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::vector<std::string> fields;
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream in(stat.substr(close + 1));
  std::string f;
  while (in >> f) fields.push_back(f);
  return fields;
}

bool Alive(pid_t pid) {
  std::vector<std::string> f = StatFields(pid);
  return !f.empty() && f[0] != "Z";
}

pid_t ParentOf(pid_t pid) {
  std::vector<std::string> f = StatFields(pid);
  return f.size() > 1 ? static_cast<pid_t>(std::stol(f[1])) : -1;
}

// Minor faults of reaped children: grows with every child the process reaps.
long ReapedChildFaults(pid_t pid) {
  std::vector<std::string> f = StatFields(pid);
  return f.size() > 8 ? std::stol(f[8]) : -1;
}

// Live children; with `zombies_too` those not reaped yet as well.
std::vector<pid_t> ChildrenOf(pid_t parent, bool zombies_too = false) {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return out;
  while (struct dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (ParentOf(static_cast<pid_t>(pid)) == parent &&
        (zombies_too || Alive(static_cast<pid_t>(pid)))) {
      out.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(dir);
  return out;
}

std::vector<std::string> CmdLine(pid_t pid) {
  std::string raw = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::string cur;
  for (char c : raw) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return args;
}

std::string StatusLine(pid_t pid, const std::string& key) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      size_t v = line.find_first_not_of(" \t", key.size() + 1);
      return v == std::string::npos ? "" : line.substr(v);
    }
  }
  return "";
}

// The supervisor is back in sigwait with no signal left to take: it has
// done all it would for every signal sent before. Read in this order: once
// nothing is pending, a sigwait that blocks is a later one than the one
// that took the last signal.
bool Idle(const TaskState& t) {
  return t.listed && t.pending == 0 && t.syscall == SYS_rt_sigtimedwait;
}
bool Idle(pid_t supervisor) { return Idle(ReadTaskState(supervisor)); }

// The supervisor's children, zombies too, once it is idle: read between
// two looks that find it idle and not woken since, so that it made or
// reaped none while they were read. False when it never keeps still.
bool ChildrenOnceIdle(pid_t supervisor, std::vector<pid_t>* children) {
  return PollUntil([&] {
    TaskState before = ReadTaskState(supervisor);
    if (!Idle(before)) return false;
    *children = ChildrenOf(supervisor, true);
    TaskState after = ReadTaskState(supervisor);
    return Idle(after) && after.sleeps == before.sleeps;
  });
}

uint64_t SignalBit(int sig) { return uint64_t{1} << (sig - 1); }

struct LaunchOptions {
  bool ignore_sigchld = false;
  std::string cgroup_procs;  // cgroup.procs file to join before exec
};

class GantrelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
  }

  void SetUp() override {
    ASSERT_EQ(0, access(kGantrel, X_OK)) << kGantrel;
    ASSERT_FALSE(dir_.empty());
  }

  void TearDown() override {
    // The supervisor first, so that it restarts nothing; its children then
    // belong to us and are ended by the pids they recorded.
    if (supervisor_ > 0) {
      kill(supervisor_, SIGKILL);
      waitpid(supervisor_, nullptr, 0);
    }
    for (pid_t pid : Starts()) {
      if (ParentOf(pid) == getpid()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    if (!temp_.Remove()) {
      ADD_FAILURE() << "cannot remove " << dir_;
    }
  }

  // A bash script (bash keeps the signal mask it inherits) that records
  // each start, then runs `tail`.
  std::string WriteChild(const std::string& tail) {
    std::string path = dir_ + "/child.sh";
    WriteFile(path,
              "#!/bin/bash\n"
              "printf '%s\\n' \"$0\" \"$@\" > '" + dir_ + "/args'\n"
              "grep SigBlk /proc/$$/status > '" + dir_ + "/sigblk'\n"
              "grep PPid /proc/$$/status > '" + dir_ + "/ppid'\n"
              "echo $$ >> '" + dir_ + "/starts'\n" +
              tail + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  // Runs gantrel with `args` and returns the exit status of the process we
  // started (the detaching parent), or -1.
  int Launch(const std::vector<std::string>& args,
             const LaunchOptions& opt = LaunchOptions()) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kGantrel));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    launched_args_ = args;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      if (opt.ignore_sigchld) signal(SIGCHLD, SIG_IGN);
      if (!opt.cgroup_procs.empty()) {
        int fd = open(opt.cgroup_procs.c_str(), O_WRONLY);
        if (fd < 0 || write(fd, "0", 1) != 1) _exit(120);
        close(fd);
      }
      execv(kGantrel, argv.data());
      _exit(121);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Finds the detached supervisor: our child running gantrel with our args.
  bool FindSupervisor() {
    std::vector<std::string> want = {kGantrel};
    want.insert(want.end(), launched_args_.begin(), launched_args_.end());
    return PollUntil([&] {
      for (pid_t pid : ChildrenOf(getpid())) {
        if (CmdLine(pid) == want) {
          supervisor_ = pid;
          return true;
        }
      }
      return false;
    });
  }

  std::vector<pid_t> Starts() {
    std::vector<pid_t> pids;
    std::istringstream in(ReadFile(dir_ + "/starts"));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) pids.push_back(static_cast<pid_t>(std::stol(line)));
    }
    return pids;
  }

  // Waits for the n-th start of the child script and returns its pid.
  pid_t WaitForStart(size_t n) {
    pid_t pid = -1;
    PollUntil([&] {
      std::vector<pid_t> s = Starts();
      if (s.size() < n) return false;
      pid = s[n - 1];
      return true;
    });
    return pid;
  }

  TestTempDir temp_{"gantrel_test."};
  const std::string dir_ = temp_.path();
  std::vector<std::string> launched_args_;
  pid_t supervisor_ = -1;
};

TEST_F(GantrelTest, NoProgramArgumentExitsWith255) {
  EXPECT_EQ(255, Launch({}));
}

TEST_F(GantrelTest, DetachesAndStartsChildWithArgumentsAndBlockedMask) {
  std::string child = WriteChild("exec sleep 30");
  ASSERT_EQ(0, Launch({child, "one", "two words"}));
  ASSERT_TRUE(FindSupervisor());

  pid_t pid = WaitForStart(1);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(child + "\none\ntwo words\n", ReadFile(dir_ + "/args"));
  EXPECT_EQ("SigBlk:\t" + std::string(kBlockedMask) + "\n",
            ReadFile(dir_ + "/sigblk"));
  EXPECT_EQ("PPid:\t" + std::to_string(supervisor_) + "\n",
            ReadFile(dir_ + "/ppid"));

  // Detached: a session of its own, standard streams on the null device.
  std::vector<std::string> stat = StatFields(supervisor_);
  ASSERT_GT(stat.size(), 3u);
  EXPECT_EQ(std::to_string(supervisor_), stat[3]);
  for (int fd = 0; fd <= 2; ++fd) {
    char target[256] = {0};
    std::string link =
        "/proc/" + std::to_string(supervisor_) + "/fd/" + std::to_string(fd);
    ASSERT_GT(readlink(link.c_str(), target, sizeof(target) - 1), 0);
    EXPECT_STREQ("/dev/null", target) << "fd " << fd;
  }
  // The raised core-file limit is inherited by the child.
  std::istringstream limits(
      ReadFile("/proc/" + std::to_string(pid) + "/limits"));
  std::string line;
  while (std::getline(limits, line) &&
         line.compare(0, 18, "Max core file size") != 0) {
  }
  std::istringstream words(line.substr(std::min<size_t>(18, line.size())));
  std::string soft, hard;
  words >> soft >> hard;
  EXPECT_EQ("unlimited", soft);
  EXPECT_EQ("unlimited", hard);
}

TEST_F(GantrelTest, BlockedSignalsChangeNothing) {
  std::string child = WriteChild("exec sleep 30");
  ASSERT_EQ(0, Launch({child}));
  ASSERT_TRUE(FindSupervisor());
  pid_t pid = WaitForStart(1);
  ASSERT_GT(pid, 0);

  uint64_t sent = 0;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGALRM}) {
    ASSERT_EQ(0, kill(supervisor_, sig));
    ASSERT_EQ(0, kill(pid, sig));
    sent |= SignalBit(sig);
  }
  // The child keeps every one pending; the supervisor takes them and waits
  // for more.
  EXPECT_TRUE(PollUntil([&] {
    return (ReadTaskState(pid).pending & sent) == sent && Idle(supervisor_);
  })) << "a blocked signal was acted on";
  std::vector<pid_t> children;
  EXPECT_TRUE(ChildrenOnceIdle(supervisor_, &children));
  EXPECT_EQ(std::vector<pid_t>{pid}, children);
  EXPECT_TRUE(Alive(supervisor_));
  EXPECT_TRUE(Alive(pid));
  EXPECT_EQ(1u, Starts().size());
}

struct KillCase {
  const char* name;
  int sig;
};

class GantrelKillTest : public GantrelTest,
                        public ::testing::WithParamInterface<KillCase> {};

TEST_P(GantrelKillTest, KilledChildIsStartedAgainEveryTime) {
  std::string child = WriteChild("exec sleep 30");
  ASSERT_EQ(0, Launch({child, "arg"}));
  ASSERT_TRUE(FindSupervisor());

  pid_t previous = WaitForStart(1);
  ASSERT_GT(previous, 0);
  for (size_t round = 2; round <= 3; ++round) {
    ASSERT_EQ(0, kill(previous, GetParam().sig));
    pid_t next = WaitForStart(round);
    ASSERT_GT(next, 0) << "no restart in round " << round;
    EXPECT_NE(previous, next);
    EXPECT_EQ(supervisor_, ParentOf(next));
    EXPECT_EQ(child + "\narg\n", ReadFile(dir_ + "/args"));
    previous = next;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, GantrelKillTest,
                         ::testing::Values(KillCase{"Kill", SIGKILL},
                                           KillCase{"Usr1", SIGUSR1}),
                         [](const auto& info) { return info.param.name; });

TEST_F(GantrelTest, KilledChildIsStartedAgainWhenLauncherIgnoresSigchld) {
  std::string child = WriteChild("exec sleep 30");
  LaunchOptions opt;
  opt.ignore_sigchld = true;
  ASSERT_EQ(0, Launch({child}, opt));
  ASSERT_TRUE(FindSupervisor());
  EXPECT_EQ("0000000000000000", StatusLine(supervisor_, "SigIgn"));

  pid_t first = WaitForStart(1);
  ASSERT_GT(first, 0);
  ASSERT_EQ(0, kill(first, SIGKILL));
  pid_t second = WaitForStart(2);
  ASSERT_GT(second, 0);
  EXPECT_NE(first, second);
}

TEST_F(GantrelTest, StoppedChildIsKeptAndStartedAgainWhenKilled) {
  std::string child = WriteChild("exec sleep 30");
  ASSERT_EQ(0, Launch({child}));
  ASSERT_TRUE(FindSupervisor());
  pid_t first = WaitForStart(1);
  ASSERT_GT(first, 0);

  ASSERT_TRUE(PollUntil([&] { return Idle(supervisor_); }));
  long slept = ReadTaskState(supervisor_).sleeps;
  ASSERT_EQ(0, kill(first, SIGSTOP));
  // The stop reaches the supervisor as a SIGCHLD, the one thing that wakes
  // it here: once it has slept again and is idle, it has acted on it.
  ASSERT_TRUE(PollUntil([&] {
    std::vector<std::string> f = StatFields(first);
    return !f.empty() && f[0] == "T" && ReadTaskState(supervisor_).sleeps > slept && Idle(supervisor_);
  })) << "the supervisor never took the stop";
  std::vector<pid_t> children;
  ASSERT_TRUE(ChildrenOnceIdle(supervisor_, &children));
  EXPECT_EQ(std::vector<pid_t>{first}, children);
  EXPECT_EQ(1u, Starts().size());

  ASSERT_EQ(0, kill(first, SIGKILL));
  EXPECT_GT(WaitForStart(2), 0);
}

class GantrelExitTest : public GantrelTest,
                        public ::testing::WithParamInterface<int> {};

TEST_P(GantrelExitTest, ChildThatExitsIsNotStartedAgain) {
  std::string child = WriteChild("exit " + std::to_string(GetParam()));
  ASSERT_EQ(0, Launch({child}));
  ASSERT_TRUE(FindSupervisor());
  pid_t pid = WaitForStart(1);
  ASSERT_GT(pid, 0);

  // Reaped by the supervisor, which then waits again: a restart would have
  // left a child by then.
  ASSERT_TRUE(PollUntil([&] { return ReapedChildFaults(supervisor_) > 0 && Idle(supervisor_); }));
  std::vector<pid_t> children;
  EXPECT_TRUE(ChildrenOnceIdle(supervisor_, &children));
  EXPECT_TRUE(children.empty()) << "started again as " << children[0];
  EXPECT_EQ(1u, Starts().size());
  EXPECT_TRUE(Alive(supervisor_));
}

INSTANTIATE_TEST_SUITE_P(Codes, GantrelExitTest, ::testing::Values(0, 3));

class GantrelExecFailTest : public GantrelTest,
                            public ::testing::WithParamInterface<const char*> {
};

TEST_P(GantrelExecFailTest, ProgramThatCannotRunIsNotStartedAgain) {
  std::string kind = GetParam();
  std::string program = dir_ + "/program";
  if (kind == "NotExecutable") {
    WriteFile(program, "#!/bin/sh\nexit 0\n");
    chmod(program.c_str(), 0644);
  } else if (kind == "Directory") {
    ASSERT_EQ(0, mkdir(program.c_str(), 0755));
  }  // "Missing": nothing there.

  ASSERT_EQ(0, Launch({program}));
  ASSERT_TRUE(FindSupervisor());

  // The failed child was reaped and the supervisor waits again; a restart
  // loop would always have a child, live or not yet reaped, by then.
  ASSERT_TRUE(PollUntil([&] { return ReapedChildFaults(supervisor_) > 0 && Idle(supervisor_); }));
  std::vector<pid_t> children;
  EXPECT_TRUE(ChildrenOnceIdle(supervisor_, &children));
  EXPECT_TRUE(children.empty()) << "started again as " << children[0];
  EXPECT_TRUE(Alive(supervisor_));
}

INSTANTIATE_TEST_SUITE_P(Kinds, GantrelExecFailTest,
                         ::testing::Values("Missing", "NotExecutable",
                                           "Directory"));

// A restart whose fork fails is retried until a child runs again. Forks are
// made to fail by a pids cgroup that holds the supervisor.
class GantrelForkFailTest : public GantrelTest {
 protected:
  void SetUp() override {
    GantrelTest::SetUp();
    for (const char* root : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup"}) {
      std::string path =
          std::string(root) + "/gantrel_test_" + std::to_string(getpid());
      if (access((std::string(root) + "/pids.max").c_str(), F_OK) != 0 &&
          access((std::string(root) + "/cgroup.procs").c_str(), F_OK) != 0) {
        continue;
      }
      if (mkdir(path.c_str(), 0755) == 0 &&
          access((path + "/pids.max").c_str(), W_OK) == 0) {
        cgroup_ = path;
        break;
      }
      rmdir(path.c_str());
    }
  }

  void TearDown() override {
    GantrelTest::TearDown();
    if (!cgroup_.empty()) {
      PollUntil([&] { return rmdir(cgroup_.c_str()) == 0; });
    }
  }

  // Forks the cgroup's limit refused.
  long ForksRefused() {
    std::string events = ReadFile(cgroup_ + "/pids.events");
    size_t at = events.find("max ");
    return at == std::string::npos ? -1 : std::stol(events.substr(at + 4));
  }

  std::string cgroup_;
};

TEST_F(GantrelForkFailTest, FailedRestartForkIsRetried) {
  if (cgroup_.empty()) GTEST_SKIP() << "no writable pids cgroup on this host";
  std::string child = WriteChild("exec sleep 30");
  LaunchOptions opt;
  opt.cgroup_procs = cgroup_ + "/cgroup.procs";
  ASSERT_EQ(0, Launch({child}, opt));
  ASSERT_TRUE(FindSupervisor());
  pid_t first = WaitForStart(1);
  ASSERT_GT(first, 0);

  // Room for the supervisor alone: the restart cannot fork.
  WriteFile(cgroup_ + "/pids.max", "1");
  ASSERT_EQ("1\n", ReadFile(cgroup_ + "/pids.max"));
  ASSERT_EQ(0, kill(first, SIGKILL));
  ASSERT_TRUE(PollUntil([&] { return ForksRefused() >= 1; })) << "fork never hit the limit";
  // A second refusal is the first retry; the supervisor lived through both.
  ASSERT_TRUE(PollUntil([&] { return ForksRefused() >= 2 && Idle(supervisor_); }))
      << "the failed fork was not tried again";
  EXPECT_EQ(1u, Starts().size());
  EXPECT_TRUE(Alive(supervisor_));

  WriteFile(cgroup_ + "/pids.max", "max");
  pid_t second = WaitForStart(2);
  ASSERT_GT(second, 0) << "restart was not retried";
  EXPECT_EQ(supervisor_, ParentOf(second));
}

}  // namespace
