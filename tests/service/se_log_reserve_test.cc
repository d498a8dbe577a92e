#include "service/se_log_reserve.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bl_function.h"
#include "test_temp_dir.h"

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

  // Bounded wait for a condition the thread brings about.
  template <typename F>
  bool Eventually(F done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  std::string conf_;
  std::mutex mutex_;
  std::vector<std::string> commands_;
  SeLogReserver reserver_;
};

TEST_F(SeLogReserverThreadTest, FirstPassRunsAtOnceAndStopDoesNotWaitOutTheInterval) {
  MakeFile(logs_ + "/old.log", 5 * 86400, time(nullptr));
  reserver_.Init(nullptr);  // default interval: 30 minutes
  ASSERT_TRUE(Eventually([&] { return reserver_.PassCount() >= 1; }));
  EXPECT_FALSE(Exists(logs_ + "/old.log"));
  EXPECT_EQ(0u, CommandCount());  // no user_group configured
  reserver_.UnInit(nullptr);      // wakes the 30-minute wait
  EXPECT_EQ(1u, reserver_.PassCount());
}

TEST_F(SeLogReserverThreadTest, LaterPassesPickUpANewOwnerAndNewOldFiles) {
  reserver_.SetPassInterval(std::chrono::milliseconds(10));
  reserver_.Init(nullptr);
  ASSERT_TRUE(Eventually([&] { return reserver_.PassCount() >= 2; }));
  EXPECT_EQ(0u, CommandCount());
  std::ofstream(conf_) << "other = 1\nuser_group = backup\n";
  MakeFile(logs_ + "/later.log", 3 * 86400, time(nullptr));
  ASSERT_TRUE(Eventually([&] { return CommandCount() >= 1 && !Exists(logs_ + "/later.log"); }));
  reserver_.UnInit(nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ("chown -R -- 'backup' '/var/log/velmora'", commands_[0]);
}

TEST(SeLogReserverLifecycleTest, DestroyingARunningReserverStopsItsThread) {
  auto reserver = std::make_unique<SeLogReserver>();
  reserver->SetServerConfigFile("/nonexistent/cd_server.conf");
  reserver->Init(nullptr);
  for (int i = 0; i < 500 && reserver->PassCount() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reserver.reset();  // must return, not sit out 30 minutes
  SUCCEED();
}

}  // namespace
