// A control group of the cgroup v1 cpu controller whose processes together
// get at most quota_us of CPU time in every period_us, however idle the
// machine is: a test makes a program slow for real, by a bound rather than
// by chance.
//
// Thread-safety: one thread; the group is removed when the object goes,
// after the processes started in it are gone.
#ifndef TREMLOW_TESTS_SUPPORT_CPU_QUOTA_GROUP_H_
#define TREMLOW_TESTS_SUPPORT_CPU_QUOTA_GROUP_H_

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_bounded.h"

class CpuQuotaGroup {
 public:
  static constexpr char kController[] = "/sys/fs/cgroup/cpu";

  CpuQuotaGroup(int quota_us, int period_us) {
    static int made = 0;
    const std::string dir =
        std::string(kController) + "/tremlow-test-" + std::to_string(getpid()) + "-" + std::to_string(++made);
    if (mkdir(dir.c_str(), 0755) != 0) return;
    _dir = dir;
    // The period first: a quota above the period in force would be taken.
    if (!Write("cpu.cfs_period_us", period_us) || !Write("cpu.cfs_quota_us", quota_us)) _ok = false;
  }
  ~CpuQuotaGroup() {
    if (_dir.empty()) return;
    // A process killed a moment ago may still be leaving the group.
    PollUntil([&] { return rmdir(_dir.c_str()) == 0 || errno == ENOENT; }, std::chrono::seconds(5));
  }
  CpuQuotaGroup(const CpuQuotaGroup&) = delete;
  CpuQuotaGroup& operator=(const CpuQuotaGroup&) = delete;

  // False where the controller is missing or cannot be written.
  bool ok() const { return !_dir.empty() && _ok; }

  // A command prefix that runs the rest of its command line in the group.
  std::vector<std::string> Wrapper() const {
    return {"sh", "-c", "echo $$ > '" + _dir + "/cgroup.procs' && exec \"$@\"", "sh"};
  }

 private:
  bool Write(const std::string& file, int value) {
    std::ofstream out(_dir + "/" + file);
    out << value << "\n";
    out.close();
    return !out.fail();
  }

  std::string _dir;
  bool _ok = true;
};

#endif  // TREMLOW_TESTS_SUPPORT_CPU_QUOTA_GROUP_H_
