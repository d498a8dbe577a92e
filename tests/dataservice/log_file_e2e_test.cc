// The real tremlow with its day's system log removed, or something else put
// at its name, while it runs: later lines reach a new file of that name, the
// process lets the removed one go, so its space is given back, and while the
// name cannot be used no line is lost and nothing else is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dataservice/tremlow_process.h"
#include "dataservice/wire_messages.h"
#include "support/test_bounded.h"

namespace {

using fs_test::QuerySize;
using fs_test::TremlowOptions;
using fs_test::TremlowProcess;

// Links of the process's descriptors that lead to a removed file whose name
// ends in `name`.
std::vector<std::string> RemovedFilesHeld(pid_t pid, const std::string& name) {
  std::vector<std::string> held;
  const std::string removed = name + " (deleted)";
  for (const std::string& link : DescriptorTargets("/proc/" + std::to_string(pid))) {
    if (link.size() >= removed.size() &&
        link.compare(link.size() - removed.size(), removed.size(), removed) == 0) {
      held.push_back(link);
    }
  }
  return held;
}

// Each size query writes a line naming its path. Queries until one's line
// reaches the day file: true once it did within 10 s.
bool QueryUntilInDayFile(TremlowProcess& process, const std::string& prefix, int* asked) {
  return PollUntil(
      [&] {
        const std::string path = prefix + std::to_string(++*asked);
        QuerySize(process.Channel(), path, 10);
        return process.Log("system").find("get " + path + " size") != std::string::npos;
      },
      std::chrono::seconds(10));
}

// Queries over three seconds, in which the log looks at the day file's
// name and tries it again; gives the paths asked once their lines all
// reached standard error.
std::vector<std::string> QueryForThreeSeconds(TremlowProcess& process, const std::string& prefix, int* asked) {
  std::vector<std::string> paths;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until && paths.size() < 300) {
    paths.push_back(prefix + std::to_string(++*asked));
    EXPECT_TRUE(QuerySize(process.Channel(), paths.back(), 10).ok()) << paths.back();
    usleep(20000);
  }
  EXPECT_TRUE(PollUntil([&] { return process.Stderr().find("get " + paths.back() + " size") != std::string::npos; }))
      << process.Describe();
  return paths;
}

TEST(LogFileE2eTest, RemovedDayFileIsOpenedAnew) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for private mount namespaces";
  TremlowProcess process;
  TremlowOptions options;
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  ASSERT_TRUE(process.WaitServing()) << process.Describe();
  ASSERT_TRUE(PollUntil([&] { return process.Log("system").find("Server listening on") != std::string::npos; }))
      << process.Describe();

  const std::string name = "/system_" + fs_test::TodayText() + ".log";
  ASSERT_EQ(0, unlink((process.log_dir() + name).c_str()));

  // The log looks at the name at most once a second, so the first lines
  // may still go to the removed file.
  int asked = 0;
  ASSERT_TRUE(QueryUntilInDayFile(process, "/opt/tremlow/after-removal-", &asked))
      << asked << " queries\n" << process.Describe();

  const std::string log = process.Log("system");
  EXPECT_EQ(std::string::npos, log.find("Server listening on")) << log;
  EXPECT_EQ(std::vector<std::string>(), RemovedFilesHeld(process.pid(), name));
}

// The log folder removed while lines are written ("rm -r /var/log/tremlow"):
// tremlow lets go of the day file that has no name left, whose lines no one
// could read and whose space no one could free, every line still reaches
// standard error, the failure is said once, and once the folder is made
// again lines reach a new day file in it.
TEST(LogFileE2eTest, RemovedLogFolderHoldsNoFileAndLosesNoLine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for private mount namespaces";
  TremlowProcess process;
  std::string error;
  ASSERT_TRUE(process.Start(TremlowOptions(), &error)) << error;
  ASSERT_TRUE(process.WaitServing()) << process.Describe();
  ASSERT_TRUE(PollUntil([&] { return process.Log("system").find("Server listening on") != std::string::npos; }))
      << process.Describe();

  fs_test::RemoveTree(process.log_dir());
  ASSERT_NE(0, access(process.log_dir().c_str(), F_OK));
  int asked = 0;
  const std::vector<std::string> paths = QueryForThreeSeconds(process, "/opt/tremlow/folder-gone-", &asked);
  EXPECT_EQ(std::vector<std::string>(), RemovedFilesHeld(process.pid(), ".log"));
  const std::string err = process.Stderr();
  for (const std::string& p : paths) EXPECT_NE(std::string::npos, err.find("get " + p + " size")) << p;
  const std::string out = process.Stdout();
  EXPECT_EQ(1, fs_test::CountOf(out, "BlFileLogger: can not open /var/log/tremlow//system_" + fs_test::TodayText() +
                                         ".log: No such file or directory\n"))
      << out;

  ASSERT_EQ(0, mkdir(process.log_dir().c_str(), 0755));
  ASSERT_TRUE(QueryUntilInDayFile(process, "/opt/tremlow/folder-back-", &asked)) << process.Describe();
  EXPECT_EQ(1, fs_test::CountOf(process.Stdout(), "BlFileLogger: can not open"));
}

// Whatever is put at the day file's name while tremlow runs, every line
// still reaches standard error and the file that was open, the failure is
// said once, nothing is written through the name, and once it is cleared
// lines reach a new day file there. One process takes the cases in turn.
TEST(LogFileE2eTest, WhatStandsAtTheDayFilesNameLosesNoLine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for private mount namespaces";
  enum Thing { kDirectory, kLinkToFile, kHardLinkToFile, kFifo };
  struct Case {
    const char* name;
    Thing thing;
    const char* why;
  } cases[] = {
      {"a directory", kDirectory, "Is a directory"},
      {"a link to a root-only file", kLinkToFile, "it is a symbolic link"},
      {"a hard link to a root-only file", kHardLinkToFile, "it has other links"},
      {"a FIFO", kFifo, "it is not a regular file"},
  };
  TremlowProcess process;
  TremlowOptions options;
  options.opt_files["shadow"] = "root only\n";
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  ASSERT_TRUE(process.WaitServing()) << process.Describe();
  ASSERT_TRUE(PollUntil([&] { return process.Log("system").find("Server listening on") != std::string::npos; }))
      << process.Describe();
  const std::string shadow = process.opt_dir() + "/shadow";
  ASSERT_EQ(0, chmod(shadow.c_str(), 0600));
  const std::string name = process.log_dir() + "/system_" + fs_test::TodayText() + ".log";
  int asked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string aside = process.log_dir() + "/aside-" + std::to_string(c.thing) + ".log";
    ASSERT_EQ(0, rename(name.c_str(), aside.c_str()));
    switch (c.thing) {
      case kDirectory:
        ASSERT_EQ(0, mkdir(name.c_str(), 0750));
        break;
      case kLinkToFile:
        // Seen from tremlow's namespace, where opt_dir is /opt/tremlow.
        ASSERT_EQ(0, symlink("/opt/tremlow/shadow", name.c_str()));
        break;
      case kHardLinkToFile:
        ASSERT_EQ(0, link(shadow.c_str(), name.c_str()));
        break;
      case kFifo:
        ASSERT_EQ(0, mkfifo(name.c_str(), 0640));
        break;
    }
    const int said_before = fs_test::CountOf(process.Stdout(), "BlFileLogger: can not open");
    const std::vector<std::string> paths = QueryForThreeSeconds(process, "/opt/tremlow/while-blocked-", &asked);
    const std::string err = process.Stderr();
    const std::string kept = fs_test::ReadFile(aside);
    for (const std::string& p : paths) {
      EXPECT_NE(std::string::npos, err.find("get " + p + " size")) << p;
      EXPECT_NE(std::string::npos, kept.find("get " + p + " size")) << p;
    }
    const std::string out = process.Stdout();
    EXPECT_EQ(said_before + 1, fs_test::CountOf(out, "BlFileLogger: can not open")) << out;
    EXPECT_NE(std::string::npos, out.find("BlFileLogger: can not open /var/log/tremlow//system_" +
                                          fs_test::TodayText() + ".log: " + c.why + "\n"))
        << out;
    EXPECT_EQ("root only\n", fs_test::ReadFile(shadow));
    struct stat st;
    ASSERT_EQ(0, stat(shadow.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);

    // Cleared: lines reach a new day file at the name.
    ASSERT_EQ(0, c.thing == kDirectory ? rmdir(name.c_str()) : unlink(name.c_str()));
    ASSERT_TRUE(QueryUntilInDayFile(process, "/opt/tremlow/after-clearing-", &asked)) << process.Describe();
  }
}

}  // namespace
