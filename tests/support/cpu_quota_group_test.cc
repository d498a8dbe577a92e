// CpuQuotaGroup's choice between cgroup v1 and v2, each on a made-up host
// whose mountinfo and control files are a tree under /tmp, and the choice
// it makes on this host, judged by the kernel.

#include "support/cpu_quota_group.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_bounded.h"
#include "support/test_files.h"
#include "support/test_temp_dir.h"

namespace {

using test_files::ReadFile;
using test_files::WriteFile;

const std::vector<std::string> kV2RootFiles = {"cgroup.controllers", "cgroup.subtree_control"};

// A host of mounts listed in its own mountinfo, all under one scratch tree.
class FakeHost {
 public:
  FakeHost() : base_("cpu_quota_group.") {}

  std::string Path(const std::string& rel) const { return base_.path() + "/" + rel; }
  std::string mountinfo() const { return Path("mountinfo"); }

  // Lists a mount at Path(rel) and makes its directory, unless `made` is
  // false.
  std::string Mount(const std::string& rel, const std::string& type, const std::string& options,
                    bool made = true) {
    const std::string point = Path(rel);
    if (made) std::filesystem::create_directories(point);
    ++id_;
    std::string escaped;
    for (char c : point) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    // With an optional field, as a shared mount has.
    lines_ += std::to_string(id_) + " 1 0:" + std::to_string(id_) + " / " + escaped + " rw,relatime shared:" +
              std::to_string(id_) + " - " + type + " " + type + " " + options + "\n";
    EXPECT_TRUE(WriteFile(mountinfo(), lines_));
    return point;
  }

  // A cgroup2 mount whose root offers `controllers` and hands `subtree` down.
  std::string V2Root(const std::string& rel, const std::string& controllers, const std::string& subtree) {
    const std::string root = Mount(rel, "cgroup2", "rw,nsdelegate");
    EXPECT_TRUE(WriteFile(root + "/cgroup.controllers", controllers));
    EXPECT_TRUE(WriteFile(root + "/cgroup.subtree_control", subtree));
    return root;
  }

  // A group's files are the kernel's and go with the group; here they go
  // first, so that the group's rmdir finds its directory empty.
  static void DropFilesOf(const std::string& group) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(group)) {
      if (e.is_regular_file()) std::filesystem::remove(e.path());
    }
  }

 private:
  TestTempDir base_;
  std::string lines_;
  int id_ = 20;
};

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Parent(const std::string& path) { return std::filesystem::path(path).parent_path(); }

// Runs argv, moved into group as soon as it is forked, and returns its exit
// code, -1 where it did not end within the hang bound (it is killed then).
int RunInGroup(const CpuQuotaGroup& group, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  EXPECT_TRUE(group.Join(pid));
  int status = 0;
  if (!PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CpuQuotaGroupTest, V1CpuControllerIsTheFirstChoice) {
  FakeHost host;
  // Controllers whose names begin like "cpu" but are not it.
  const std::string cpuacct = host.Mount("v1/cpuacct", "cgroup", "rw,cpuacct");
  const std::string cpuset = host.Mount("v1/cpuset", "cgroup", "rw,cpuset");
  const std::string v1 = host.Mount("v1/cpu,cpuacct", "cgroup", "rw,cpu,cpuacct");
  const std::string v2 = host.V2Root("v2", "cpuset cpu io memory", "");
  {
    CpuQuotaGroup group(1000, 200000, host.mountinfo());
    ASSERT_TRUE(group.ok());
    EXPECT_EQ(1, group.version());
    EXPECT_EQ(v1, Parent(group.dir()));
    EXPECT_EQ("200000\n", ReadFile(group.dir() + "/cpu.cfs_period_us"));
    EXPECT_EQ("1000\n", ReadFile(group.dir() + "/cpu.cfs_quota_us"));
    EXPECT_TRUE(Entries(cpuacct).empty());
    EXPECT_TRUE(Entries(cpuset).empty());
    EXPECT_EQ(kV2RootFiles, Entries(v2));
    EXPECT_EQ("", ReadFile(v2 + "/cgroup.subtree_control"));
    FakeHost::DropFilesOf(group.dir());
  }
  EXPECT_TRUE(Entries(v1).empty()) << "the group is left behind";
}

TEST(CpuQuotaGroupTest, V2CpuMaxWhereNoV1CpuControllerIsMounted) {
  FakeHost host;
  const std::string cpuset = host.Mount("v1/cpuset", "cgroup", "rw,cpuset");
  host.Mount("v1/memory", "cgroup", "rw,memory");
  // A hybrid host's v2 mount, whose cpu controller v1 would hold.
  const std::string unified = host.V2Root("v1/unified", "hugetlb", "");
  const std::string v2 = host.V2Root("cgroup 2", "cpuset cpu io memory pids", "memory pids");
  {
    CpuQuotaGroup group(1000, 200000, host.mountinfo());
    ASSERT_TRUE(group.ok());
    EXPECT_EQ(2, group.version());
    const std::string parent = Parent(group.dir());
    EXPECT_EQ(v2, Parent(parent));
    EXPECT_EQ(0u, std::filesystem::path(parent).filename().string().rfind("tremlow-test-", 0)) << parent;
    // The root hands cpu down to the parent, the parent to the leaf.
    EXPECT_EQ("+cpu\n", ReadFile(v2 + "/cgroup.subtree_control"));
    EXPECT_EQ("+cpu\n", ReadFile(parent + "/cgroup.subtree_control"));
    EXPECT_EQ("1000 200000\n", ReadFile(group.dir() + "/cpu.max"));
    EXPECT_TRUE(Entries(cpuset).empty());
    EXPECT_EQ(kV2RootFiles, Entries(unified));
    EXPECT_EQ("", ReadFile(unified + "/cgroup.subtree_control"));

    // A process joins the leaf, and the parent holds none.
    ASSERT_TRUE(group.Join(4321));
    EXPECT_EQ("4321\n", ReadFile(group.dir() + "/cgroup.procs"));
    EXPECT_NE(0, access((parent + "/cgroup.procs").c_str(), F_OK));
    FakeHost::DropFilesOf(parent);
  }
  EXPECT_EQ(kV2RootFiles, Entries(v2)) << "a group is left behind";
  // The cpu that it handed down at the root is taken back.
  EXPECT_EQ("-cpu\n", ReadFile(v2 + "/cgroup.subtree_control"));
}

TEST(CpuQuotaGroupTest, V2RootThatHandsCpuDownIsLeftAsItWas) {
  FakeHost host;
  const std::string v2 = host.V2Root("v2", "cpu memory", "cpu memory\n");
  {
    CpuQuotaGroup group(1000, 200000, host.mountinfo());
    ASSERT_TRUE(group.ok());
    EXPECT_EQ(2, group.version());
    EXPECT_EQ(v2, Parent(Parent(group.dir())));
    EXPECT_EQ("cpu memory\n", ReadFile(v2 + "/cgroup.subtree_control"));
    FakeHost::DropFilesOf(Parent(group.dir()));
  }
  EXPECT_EQ(kV2RootFiles, Entries(v2)) << "a group is left behind";
  EXPECT_EQ("cpu memory\n", ReadFile(v2 + "/cgroup.subtree_control"));
}

TEST(CpuQuotaGroupTest, V1ThatTakesNoGroupGivesWayToV2) {
  FakeHost host;
  host.Mount("v1/cpu", "cgroup", "rw,cpu", false);
  const std::string v2 = host.V2Root("v2", "cpu", "");
  CpuQuotaGroup group(1000, 200000, host.mountinfo());
  ASSERT_TRUE(group.ok());
  EXPECT_EQ(2, group.version());
  EXPECT_EQ(v2, Parent(Parent(group.dir())));
  FakeHost::DropFilesOf(Parent(group.dir()));
}

TEST(CpuQuotaGroupTest, NoCpuControllerMountedIsNotOkAndWritesNothing) {
  FakeHost host;
  // Where v1's cpu controller usually is, but nothing is mounted there.
  const std::string plain = host.Path("cgroup/cpu");
  std::filesystem::create_directories(plain);
  const std::string memory = host.Mount("cgroup/memory", "cgroup", "rw,memory");
  const std::string unified = host.V2Root("cgroup/unified", "hugetlb", "");
  CpuQuotaGroup group(1000, 200000, host.mountinfo());
  EXPECT_FALSE(group.ok());
  EXPECT_EQ(0, group.version());
  EXPECT_TRUE(Entries(plain).empty());
  EXPECT_TRUE(Entries(memory).empty());
  EXPECT_EQ(kV2RootFiles, Entries(unified));
  EXPECT_EQ("", ReadFile(unified + "/cgroup.subtree_control"));
}

// On this host's kernel: the group holds the bound it was given, and a
// program that joined it is throttled by it.
TEST(CpuQuotaGroupTest, ThisHostsKernelThrottlesAProgramThatJoined) {
  CpuQuotaGroup group(1000, 200000);
  if (!group.ok()) GTEST_SKIP() << "no cgroup cpu controller to write, v1 or v2";
  if (group.version() == 1) {
    EXPECT_EQ("1000\n", ReadFile(group.dir() + "/cpu.cfs_quota_us"));
    EXPECT_EQ("200000\n", ReadFile(group.dir() + "/cpu.cfs_period_us"));
  } else {
    EXPECT_EQ("1000 200000\n", ReadFile(group.dir() + "/cpu.max"));
  }
  const std::string stat = group.dir() + "/cpu.stat";
  ASSERT_NE(std::string::npos, ReadFile(stat).find("nr_throttled 0\n")) << ReadFile(stat);
  // Busy until the kernel says the group was held back: nothing else can
  // end the loop.
  EXPECT_EQ(0, RunInGroup(group, {"sh", "-c", "until grep -q '^nr_throttled [1-9]' \"$0\"; do :; done", stat}))
      << ReadFile(stat);
}

}  // namespace
