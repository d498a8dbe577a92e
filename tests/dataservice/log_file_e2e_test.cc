// The real tremlow with its day's system log removed while it runs: later
// lines reach a new file of that name, and the process lets the removed one
// go, so its space is given back.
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

// Links of the process's descriptors that lead to a removed file `name`.
std::vector<std::string> RemovedFilesHeld(pid_t pid, const std::string& name) {
  std::vector<std::string> held;
  const std::string removed = "/" + name + " (deleted)";
  for (const std::string& link : DescriptorTargets("/proc/" + std::to_string(pid))) {
    if (link.size() >= removed.size() &&
        link.compare(link.size() - removed.size(), removed.size(), removed) == 0) {
      held.push_back(link);
    }
  }
  return held;
}

TEST(LogFileE2eTest, RemovedDayFileIsOpenedAnew) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for private mount namespaces";
  TremlowProcess process;
  TremlowOptions options;
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  ASSERT_TRUE(process.WaitServing(15000)) << process.Describe();
  ASSERT_TRUE(PollUntil([&] { return process.Log("system").find("Server listening on") != std::string::npos; }))
      << process.Describe();

  const std::string name = "system_" + fs_test::TodayText() + ".log";
  ASSERT_EQ(0, unlink((process.log_dir() + "/" + name).c_str()));

  // Each size query writes a line naming its path; the log looks at the
  // name at most once a second, so the first lines may still go to the
  // removed file.
  int asked = 0;
  std::string path;
  const bool seen = PollUntil(
      [&] {
        path = "/opt/tremlow/after-removal-" + std::to_string(++asked);
        QuerySize(process.Channel(), path, 10);
        return process.Log("system").find("get " + path + " size") != std::string::npos;
      },
      std::chrono::seconds(10));
  ASSERT_TRUE(seen) << asked << " queries\n" << process.Describe();

  const std::string log = process.Log("system");
  EXPECT_EQ(std::string::npos, log.find("Server listening on")) << log;
  EXPECT_EQ(std::vector<std::string>(), RemovedFilesHeld(process.pid(), name));
}

}  // namespace
