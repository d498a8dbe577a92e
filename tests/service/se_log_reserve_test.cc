#include "service/se_log_reserve.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bl_function.h"
#include "support/test_bounded.h"
#include "support/test_temp_dir.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class SeLogReserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    ASSERT_EQ(0, mkdir(logs_.c_str(), 0755));
  }

  // A file last modified age seconds before now.
  void MakeFile(const std::string& path, int64_t age, time_t now) {
    std::ofstream(path) << "line\n";
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(now - age);
    times[0].tv_usec = times[1].tv_usec = 0;
    ASSERT_EQ(0, utimes(path.c_str(), times)) << path;
  }

  void MakeDir(const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path; }

  TestTempDir temp_{"se-log-reserve-"};
  const std::string root_ = temp_.path();
  const std::string logs_ = root_ + "/logs";
};

TEST_F(SeLogReserverTest, DeletesOldFilesAtAnyDepthAndKeepsTheRest) {
  const std::string outside = root_ + "/outside";
  MakeDir(outside);
  MakeDir(logs_ + "/sub");
  MakeDir(logs_ + "/sub/deeper");
  // The pass reads the clock itself; redo the set-up if a second ticked in
  // between, so the 86399/86400 boundary is exact.
  for (int attempt = 0; attempt < 5; ++attempt) {
    time_t now = time(nullptr);
    MakeFile(logs_ + "/young", 86399, now);
    MakeFile(logs_ + "/due", 86400, now);
    MakeFile(logs_ + "/sub/old.log", 10 * 86400, now);
    MakeFile(logs_ + "/sub/deeper/old.log", 40 * 86400, now);
    MakeFile(logs_ + "/sub/deeper/new.log", 0, now);
    MakeFile(outside + "/ancient", 400 * 86400, now);
    unlink((logs_ + "/escape").c_str());
    ASSERT_EQ(0, symlink(outside.c_str(), (logs_ + "/escape").c_str()));
    SeLogReserver reserver;
    reserver.SetReserveDay(1);
    ASSERT_TRUE(reserver.DeleteLogFile(logs_));
    if (time(nullptr) != now) continue;
    EXPECT_TRUE(Exists(logs_ + "/young"));
    EXPECT_FALSE(Exists(logs_ + "/due"));
    EXPECT_FALSE(Exists(logs_ + "/sub/old.log"));
    EXPECT_FALSE(Exists(logs_ + "/sub/deeper/old.log"));
    EXPECT_TRUE(Exists(logs_ + "/sub/deeper/new.log"));
    EXPECT_TRUE(Exists(logs_ + "/sub/deeper"));
    // The link is not walked: what lies outside the tree stays.
    EXPECT_TRUE(Exists(outside + "/ancient"));
    return;
  }
  FAIL() << "clock kept moving during every attempt";
}

// A link in the tree, itself last modified age seconds before now.
void MakeLink(const std::string& target, const std::string& link, int64_t age) {
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str())) << link;
  struct timeval times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(time(nullptr) - age);
  times[0].tv_usec = times[1].tv_usec = 0;
  ASSERT_EQ(0, lutimes(link.c_str(), times)) << link;
}

TEST_F(SeLogReserverTest, DeletesAtDepthWhateverTheRootSpelling) {
  MakeDir(logs_ + "/a");
  MakeDir(logs_ + "/a/b");
  MakeDir(logs_ + "/a/b/c");
  for (const std::string& spelling : {logs_, logs_ + "/", logs_ + "//"}) {
    SCOPED_TRACE(spelling);
    time_t now = time(nullptr);
    MakeFile(logs_ + "/top.log", 5 * 86400, now);
    MakeFile(logs_ + "/a/b/c/deep.log", 5 * 86400, now);
    MakeFile(logs_ + "/a/b/keep.log", 3600, now);
    SeLogReserver reserver;
    reserver.SetReserveDay(1);
    ASSERT_TRUE(reserver.DeleteLogFile(spelling));
    EXPECT_FALSE(Exists(logs_ + "/top.log"));
    EXPECT_FALSE(Exists(logs_ + "/a/b/c/deep.log"));
    EXPECT_TRUE(Exists(logs_ + "/a/b/keep.log"));
    EXPECT_TRUE(Exists(logs_ + "/a/b/c"));
  }
}

// Directories of the tree swapped for something else after the listing and
// before the deletions, as a writer of the tree could.
class SeLogReserverSwapTest : public SeLogReserverTest {
 protected:
  void SetUp() override {
    SeLogReserverTest::SetUp();
    outside_ = root_ + "/outside";
    MakeDir(outside_);
    MakeDir(outside_ + "/b");
    MakeDir(logs_ + "/a");
    MakeDir(logs_ + "/a/b");
    time_t now = time(nullptr);
    // Same names inside and outside, all old enough to go.
    for (const std::string& base : {logs_ + "/a", outside_}) {
      MakeFile(base + "/x.log", 50 * 86400, now);
      MakeFile(base + "/b/y.log", 50 * 86400, now);
    }
    MakeFile(logs_ + "/plain.log", 50 * 86400, now);
  }

  // Runs a pass with swap done between its listing and its deletions;
  // returns what the pass logged.
  std::string PassWithSwap(const std::function<void()>& swap) {
    SeLogReserver reserver;
    reserver.SetReserveDay(1);
    reserver.SetListedHook(swap);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(reserver.DeleteLogFile(logs_));
    return testing::internal::GetCapturedStderr();
  }

  void Move(const std::string& from, const std::string& to) {
    ASSERT_EQ(0, rename(from.c_str(), to.c_str())) << from;
  }

  std::string outside_;
};

TEST_F(SeLogReserverSwapTest, DirectorySwappedForLinkLosesNothingOutside) {
  std::string log = PassWithSwap([&] {
    Move(logs_ + "/a", logs_ + "/a.moved");
    ASSERT_EQ(0, symlink(outside_.c_str(), (logs_ + "/a").c_str()));
  });
  EXPECT_TRUE(Exists(outside_ + "/x.log"));
  EXPECT_TRUE(Exists(outside_ + "/b/y.log"));
  // Those deletions fail and say so; the pass goes on with the rest.
  EXPECT_NE(std::string::npos, log.find("Delete Log File " + logs_ + "/a/x.log failed")) << log;
  EXPECT_NE(std::string::npos, log.find("Delete Log File " + logs_ + "/a/b/y.log failed")) << log;
  EXPECT_FALSE(Exists(logs_ + "/plain.log"));
  // The link, never listed, stays as it is.
  EXPECT_TRUE(Exists(logs_ + "/a"));
}

TEST_F(SeLogReserverSwapTest, DeeperDirectorySwappedForLinkOrFile) {
  struct Case {
    const char* name;
    std::function<void()> swap;
  };
  const Case cases[] = {
      {"link", [&] { ASSERT_EQ(0, symlink((outside_ + "/b").c_str(), (logs_ + "/a/b").c_str())); }},
      {"file", [&] { std::ofstream(logs_ + "/a/b") << "not a directory\n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFile(logs_ + "/a/x.log", 50 * 86400, time(nullptr));
    std::string log = PassWithSwap([&] {
      Move(logs_ + "/a/b", root_ + "/b." + c.name);
      c.swap();
    });
    EXPECT_TRUE(Exists(outside_ + "/b/y.log"));
    EXPECT_NE(std::string::npos, log.find("Delete Log File " + logs_ + "/a/b/y.log failed")) << log;
    // Its neighbour one level up still goes.
    EXPECT_FALSE(Exists(logs_ + "/a/x.log"));
    // Put the real directory back for the next case.
    ASSERT_EQ(0, unlink((logs_ + "/a/b").c_str()));
    Move(root_ + "/b." + c.name, logs_ + "/a/b");
  }
}

TEST_F(SeLogReserverSwapTest, FileSwappedForLinkOrDirectory) {
  std::string log = PassWithSwap([&] {
    // The listed file becomes a link to an old file outside ...
    ASSERT_EQ(0, unlink((logs_ + "/a/x.log").c_str()));
    MakeLink(outside_ + "/x.log", logs_ + "/a/x.log", 50 * 86400);
    // ... or a directory.
    ASSERT_EQ(0, unlink((logs_ + "/plain.log").c_str()));
    MakeDir(logs_ + "/plain.log");
  });
  EXPECT_FALSE(Exists(logs_ + "/a/x.log"));  // the link itself went
  EXPECT_TRUE(Exists(outside_ + "/x.log"));  // not what it named
  EXPECT_TRUE(Exists(logs_ + "/plain.log"));
  EXPECT_NE(std::string::npos, log.find("Delete Log File " + logs_ + "/plain.log failed")) << log;
}

TEST_F(SeLogReserverTest, LinksAreJudgedAndRemovedAsLinks) {
  const std::string outside = root_ + "/outside";
  MakeDir(outside);
  time_t now = time(nullptr);
  MakeFile(outside + "/old-target", 50 * 86400, now);
  MakeFile(outside + "/new-target", 0, now);
  MakeDir(logs_ + "/sub");
  MakeLink(outside + "/new-target", logs_ + "/sub/old-link", 50 * 86400);
  MakeLink(outside + "/old-target", logs_ + "/new-link", 60);
  MakeLink(outside + "/missing", logs_ + "/old-dangling", 50 * 86400);
  MakeLink(outside, logs_ + "/old-dir-link", 50 * 86400);
  SeLogReserver reserver;
  reserver.SetReserveDay(1);
  ASSERT_TRUE(reserver.DeleteLogFile(logs_));
  EXPECT_FALSE(Exists(logs_ + "/sub/old-link"));
  EXPECT_FALSE(Exists(logs_ + "/old-dangling"));
  EXPECT_FALSE(Exists(logs_ + "/old-dir-link"));
  // An old target does not make a young link go.
  EXPECT_TRUE(Exists(logs_ + "/new-link"));
  EXPECT_TRUE(Exists(outside + "/old-target"));
  EXPECT_TRUE(Exists(outside + "/new-target"));
}

TEST_F(SeLogReserverTest, RetentionLimitIsComputedWithoutOverflow) {
  time_t now = time(nullptr);
  MakeFile(logs_ + "/years", 1000LL * 86400, now);
  SeLogReserver reserver;
  reserver.SetReserveDay(30000);  // 2,592,000,000 s: beyond 32 bits
  ASSERT_TRUE(reserver.DeleteLogFile(logs_));
  EXPECT_TRUE(Exists(logs_ + "/years"));

  reserver.SetReserveDay(0);  // every file is old enough
  ASSERT_TRUE(reserver.DeleteLogFile(logs_));
  EXPECT_FALSE(Exists(logs_ + "/years"));
}

TEST_F(SeLogReserverTest, EmptyOrMissingDirectoriesAreReported) {
  SeLogReserver reserver;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(reserver.DeleteLogFile(""));
  EXPECT_EQ("the dir path is empty,return ", testing::internal::GetCapturedStdout());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(reserver.DeleteLogFile(root_ + "/missing"));
  EXPECT_FALSE(reserver.DeleteLogFile(logs_));  // exists, holds no file
  EXPECT_EQ(
      "the file list in the dir path is empty,return "
      "the file list in the dir path is empty,return ",
      testing::internal::GetCapturedStdout());
}

TEST(SeLogReserverPathTest, GetFilePath) {
  SeLogReserver reserver;
  EXPECT_EQ("/a/b", reserver.GetFilePath("/a/", "b"));
  EXPECT_EQ("/a/b", reserver.GetFilePath("/a", "b"));
}

struct OwnerCase {
  const char* log_path;
  const char* owner;
  const char* command;
};

const OwnerCase kOwnerCases[] = {
    // The parent is /var/log: only the program's own directory is re-owned.
    {"/var/log/tremlow/", "adm", "chown -R -- 'adm' '/var/log/tremlow/'"},
    {"/var//log/tremlow/", "adm", "chown -R -- 'adm' '/var//log/tremlow/'"},
    // A vendor tree of its own is re-owned whole.
    {"/var/log/velmora/norvane_controlserver/", "svc:adm",
     "chown -R -- 'svc:adm' '/var/log/velmora'"},
    // Parent /var, and the directory itself a system one: nothing.
    {"/var/log/", "adm", ""},
    {"/", "adm", ""},
    {"/var/log/tremlow/", "", ""},
    {"/var/log/velmora/x/", "-R; rm -rf / 'x'", "chown -R -- '-R; rm -rf / '\\''x'\\''' '/var/log/velmora'"},
};

TEST(SeLogReserverOwnerTest, CommandNeverReownsSystemDirectories) {
  for (const OwnerCase& c : kOwnerCases) {
    SCOPED_TRACE(std::string(c.log_path) + " " + c.owner);
    EXPECT_EQ(c.command, SeLogReserver::OwnerCommand(c.log_path, c.owner));
  }
}

TEST(SeLogReserverOwnerTest, HostileOwnerReachesChownAsOneArgument) {
  const std::string owner = "a b;$(touch /tmp/pwned)`id`'\"\\*";
  std::string command = SeLogReserver::OwnerCommand("/var/log/velmora/m_x/", owner);
  ASSERT_FALSE(command.empty());
  // A stand-in chown that prints each argument on its own line.
  std::string script = "chown() { printf '%s\\n' \"$#\"; for a; do printf '[%s]\\n' \"$a\"; done; }; " +
                       command;
  std::vector<std::string> lines;
  ASSERT_TRUE(bl::BlFunction::ExeSystem("sh -c " + bl::BlFunction::ShellQuote(script), lines));
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ("4", lines[0]);
  EXPECT_EQ("[-R]", lines[1]);
  EXPECT_EQ("[--]", lines[2]);
  EXPECT_EQ("[" + owner + "]", lines[3]);
  EXPECT_EQ("[/var/log/velmora]", lines[4]);
}

// The thread against a configuration file and a recording command runner.
class SeLogReserverThreadTest : public SeLogReserverTest {
 protected:
  void SetUp() override {
    SeLogReserverTest::SetUp();
    conf_ = root_ + "/cd_server.conf";
    std::ofstream(conf_) << "other = 1\n";
    reserver_.SetExeDir("/opt/velmora/norvane_controlserver");
    reserver_.SetServerConfigFile(conf_);
    reserver_.SetCommandRunner([this](const std::string& cmd) {
      std::lock_guard<std::mutex> lock(mutex_);
      commands_.push_back(cmd);
    });
    reserver_.AddFileDirectory(logs_);
    reserver_.SetReserveDay(1);
  }

  size_t CommandCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_.size();
  }

  std::string conf_;
  std::mutex mutex_;
  std::vector<std::string> commands_;
  SeLogReserver reserver_;
};

TEST_F(SeLogReserverThreadTest, FirstPassRunsAtOnceAndStopDoesNotWaitOutTheInterval) {
  MakeFile(logs_ + "/old.log", 5 * 86400, time(nullptr));
  reserver_.Init(nullptr);  // default interval: 30 minutes
  ASSERT_TRUE(PollUntil([&] { return reserver_.PassCount() >= 1; }));
  EXPECT_FALSE(Exists(logs_ + "/old.log"));
  EXPECT_EQ(0u, CommandCount());  // no user_group configured
  reserver_.UnInit(nullptr);      // wakes the 30-minute wait
  EXPECT_EQ(1u, reserver_.PassCount());
}

TEST_F(SeLogReserverThreadTest, LaterPassesPickUpANewOwnerAndNewOldFiles) {
  reserver_.SetPassInterval(std::chrono::milliseconds(10));
  reserver_.Init(nullptr);
  ASSERT_TRUE(PollUntil([&] { return reserver_.PassCount() >= 2; }));
  EXPECT_EQ(0u, CommandCount());
  std::ofstream(conf_) << "other = 1\nuser_group = backup\n";
  MakeFile(logs_ + "/later.log", 3 * 86400, time(nullptr));
  ASSERT_TRUE(PollUntil([&] { return CommandCount() >= 1 && !Exists(logs_ + "/later.log"); }));
  reserver_.UnInit(nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ("chown -R -- 'backup' '/var/log/velmora'", commands_[0]);
}

TEST(SeLogReserverLifecycleTest, DestroyingARunningReserverStopsItsThread) {
  auto reserver = std::make_shared<SeLogReserver>();
  reserver->SetServerConfigFile("/nonexistent/cd_server.conf");
  const std::vector<pid_t> before = ThreadsNamed(getpid(), "");
  reserver->Init(nullptr);
  // Its thread is the new one asleep in it, in its 30-minute wait (a
  // sanitizer may add a thread of its own with the first one started).
  pid_t worker = 0;
  ASSERT_TRUE(PollUntil([&] {
    for (pid_t tid : ThreadsNamed(getpid(), "")) {
      if (std::find(before.begin(), before.end(), tid) == before.end() && AllAsleepOn({tid}, *reserver)) {
        worker = tid;
        return true;
      }
    }
    return false;
  })) << "no new thread waits in the reserver";
  ASSERT_EQ(1u, reserver->PassCount());
  // The destructor must wake the wait and join, not sit out 30 minutes.
  // The worker holds the only reference, so the reset there destroys it.
  ASSERT_TRUE(ReturnsWithin(kHangBound, [owned = std::move(reserver)]() mutable { owned.reset(); }))
      << "destroying a running SeLogReserver did not return";
  // Joined: gone, or at most on its way out of the kernel.
  const TaskState t = ReadTaskState(getpid(), worker);
  EXPECT_TRUE(!t.listed || t.exiting) << "its thread still runs";
}

}  // namespace
