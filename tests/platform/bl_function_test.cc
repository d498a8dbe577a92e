#include "platform/bl_function.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include "support/test_bounded.h"
#include "support/test_temp_dir.h"

namespace {

using bl::BlFunction::ExeCmd;
using bl::BlFunction::ExeSystem;
using bl::BlFunction::ExeSystem2;
using bl::BlFunction::ShellQuote;

class ShellQuoteTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  bool MarkerExists() const {
    struct stat st;
    return stat(marker_.c_str(), &st) == 0;
  }

  TestTempDir temp_{"bl_function_test"};
  const std::string dir_ = temp_.path();
  const std::string marker_ = dir_ + "/pwned";
};

TEST_F(ShellQuoteTest, HostileValueArrivesAsOneLiteralArgument) {
  const std::string t = marker_;
  const std::string values[] = {
      "plain",
      "",
      "it's",
      "''''",
      "a b  c",
      "$(touch " + t + ")",
      "`touch " + t + "`",
      "x; touch " + t,
      "x && touch " + t + " || true",
      "line1\nline2\ntouch " + t,
      "$HOME ${PATH} $1 $# * ? ~",
      "\"double\" \\back\\slash\\",
      "-n",
      "> " + t,
      "| touch " + t,
      "'; touch " + t + "; echo '",
  };
  for (const std::string& v : values) {
    // The function reports how many arguments it got and the first one.
    std::string cmd = "f() { printf '%d:%s' \"$#\" \"$1\"; }; f " +
                      ShellQuote(v);
    std::string out;
    ASSERT_TRUE(ExeSystem(cmd, &out)) << v;
    EXPECT_EQ("1:" + v, out) << v;
    EXPECT_FALSE(MarkerExists()) << v;
  }
}

TEST(ShellQuoteFormTest, Quoting) {
  EXPECT_EQ("'abc'", ShellQuote("abc"));
  EXPECT_EQ("''", ShellQuote(""));
  EXPECT_EQ("'it'\\''s'", ShellQuote("it's"));
}

TEST(ExeSystemTest, CapturesStandardOutputOnly) {
  std::string out = "stale";
  EXPECT_TRUE(ExeSystem("echo hi", &out));
  EXPECT_EQ("hi\n", out);
  EXPECT_TRUE(ExeSystem("exit 3", &out));  // status not looked at
  EXPECT_EQ("", out);
  EXPECT_TRUE(ExeSystem("echo err 1>&2; echo ok", &out));
  EXPECT_EQ("ok\n", out);
  EXPECT_TRUE(ExeSystem("printf 'ab\\0cd'", &out));
  EXPECT_EQ("ab", out);  // up to the first NUL
}

TEST(ExeSystemTest, RefusesEmptyCommandOrNullOut) {
  std::string out = "keep";
  EXPECT_FALSE(ExeSystem("", &out));
  EXPECT_EQ("keep", out);
  EXPECT_FALSE(ExeSystem("echo hi", static_cast<std::string*>(nullptr)));
  EXPECT_FALSE(ExeCmd("", &out));
  EXPECT_FALSE(ExeCmd("echo hi", nullptr));
  EXPECT_FALSE(bl::BlFunction::ExeSystemCmd(nullptr, &out));
}

TEST(ExeSystemTest, OutputSizeLimit) {
  std::string out;
  EXPECT_TRUE(
      ExeSystem("head -c 1048575 /dev/zero | tr '\\0' a", &out));
  EXPECT_EQ(1048575u, out.size());
  EXPECT_FALSE(
      ExeSystem("head -c 1048576 /dev/zero | tr '\\0' a", &out));
  EXPECT_EQ(1048576u, out.size());
  EXPECT_EQ(std::string(1048576, 'a'), out);
  // Endless output: the first MiB, false, and no hang.
  EXPECT_FALSE(ExeSystem("yes", &out));
  EXPECT_EQ(1048576u, out.size());
  EXPECT_EQ("y\ny\n", out.substr(0, 4));
}

TEST(ExeSystemTest, ExeCmdCapturesStandardError) {
  std::string out;
  EXPECT_TRUE(ExeCmd("ls /nonexistent-bl-function-dir", &out));
  EXPECT_NE(std::string::npos, out.find("nonexistent-bl-function-dir")) << out;
  // A command that already redirects is run as given.
  EXPECT_TRUE(ExeCmd("ls /nonexistent-bl-function-dir 2>/dev/null", &out));
  EXPECT_EQ("", out);
}

TEST(ExeSystemLinesTest, SplitsLinesAndKeepsCarriageReturn) {
  std::vector<std::string> lines = {"old"};
  EXPECT_TRUE(ExeSystem("printf 'a\\nbb\\r\\nccc'", lines));
  ASSERT_EQ(4u, lines.size());  // appended, not cleared
  EXPECT_EQ("old", lines[0]);
  EXPECT_EQ("a", lines[1]);
  EXPECT_EQ("bb\r", lines[2]);
  EXPECT_EQ("ccc", lines[3]);
}

TEST(ExeSystemLinesTest, LongLineBecomesSeveralEntries) {
  std::vector<std::string> lines;
  EXPECT_TRUE(ExeSystem("head -c 3000 /dev/zero | tr '\\0' x", lines));
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(1023u, lines[0].size());
  EXPECT_EQ(1023u, lines[1].size());
  EXPECT_EQ(954u, lines[2].size());
}

TEST(ExeSystemLinesTest, StatusOfCommand) {
  std::vector<std::string> lines;
  EXPECT_FALSE(ExeSystem("echo x; exit 1", lines));
  EXPECT_FALSE(ExeSystem("no-such-command-bl-test 2>/dev/null", lines));
  EXPECT_FALSE(ExeSystem(std::string(), lines));
  EXPECT_TRUE(ExeSystem("true", lines));

  struct Case {
    const char* cmd;
    int want;
  } cases[] = {
      {"exit 7", 7},
      {"true", 0},
      {"kill -9 $$", 9},  // raw wait status of a signal death
      {"", -1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out;
    EXPECT_EQ(c.want, ExeSystem2(c.cmd, out)) << c.cmd;
  }
}

TEST(BlMSleepTest, SleepsAtLeastAndIgnoresNegative) {
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  bl::BlFunction::BlMSleep(-5);
  bl::BlFunction::BlMSleep(0);
  bl::BlFunction::BlMSleep(30);
  clock_gettime(CLOCK_MONOTONIC, &b);
  double ms = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
  EXPECT_GE(ms, 30.0);
}

TEST(BlMSleepTest, LongSleepDoesNotWrapToShortOne) {
  // Beyond 2,147,483 ms a 32-bit microsecond count would wrap. 100 ms into
  // its sleep the child must still be in that same sleep: a shorter one's
  // timer has fired by then whatever the load, leaving the child runnable,
  // asleep once more, or gone.
  for (int ms : {2147484, 4294968, 2147483647}) {
    SCOPED_TRACE(ms);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bl::BlFunction::BlMSleep(ms);
      _exit(0);
    }
    TaskState asleep;
    EXPECT_TRUE(PollUntil([&] {
      asleep = ReadTaskState(pid);
      return asleep.state == 'S' && (asleep.syscall == SYS_nanosleep || asleep.syscall == SYS_clock_nanosleep);
    })) << "the child never slept";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const TaskState later = ReadTaskState(pid);
    EXPECT_TRUE(later.state == 'S' && later.sleeps == asleep.sleeps && later.syscall == asleep.syscall)
        << "state " << later.state << ", " << later.sleeps - asleep.sleeps << " sleeps more";
    int status = 0;
    EXPECT_EQ(0, waitpid(pid, &status, WNOHANG));
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

TEST(BlUuidTest, TextForms) {
  std::string u = bl::BlFunction::BlGenerateUUID();
  ASSERT_EQ(36u, u.size());
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ('-', u[i]);
  std::string u2 = bl::BlFunction::BlGenerateUUID2();
  ASSERT_EQ(32u, u2.size());
  EXPECT_EQ(std::string::npos, u2.find_first_not_of("0123456789abcdef"));
  EXPECT_NE(u2, bl::BlFunction::BlGenerateUUID2());
}

TEST(IsValidIPTest, Table) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"127.0.0.1", true},   {"192.168.001.010", true}, {"10.0.0.0", true},
      {"255.255.255.255", true}, {"0.0.0.0", false},    {"256.1.1.1", false},
      {"1.2.3", false},      {"1.2.3.4.5", false},      {"a.b.c.d", false},
      {"", false},           {"fe80::1", true},         {"::", true},
      {"junk\n10.1.1.1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, bl::BlFunction::IsValidIP(c.text)) << c.text;
  }
}

}  // namespace
