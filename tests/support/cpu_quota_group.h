// A control group whose processes together get at most quota_us of CPU
// time in every period_us, however idle the machine is: a test makes a
// program slow for real, by a bound rather than by chance.
//
// The cgroup v1 cpu controller is the first choice where it is mounted and
// takes a group; otherwise cgroup v2's cpu.max. On v2 a group bounds CPU
// only if its parent hands the cpu controller down, and a group that hands
// controllers down may hold no processes, so the bound sits on a leaf below
// a fresh parent group at the v2 root. The mounts are read from mountinfo,
// never guessed: a plain directory where a controller is usually mounted
// would take the writes and bound nothing.
//
// Thread-safety: one thread; the groups are removed when the object goes,
// after the processes that joined them are gone.
#ifndef TREMLOW_TESTS_SUPPORT_CPU_QUOTA_GROUP_H_
#define TREMLOW_TESTS_SUPPORT_CPU_QUOTA_GROUP_H_

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_bounded.h"

class CpuQuotaGroup {
 public:
  // `mountinfo` is where the mounts are listed; a test of the helper itself
  // points it at a tree of its own.
  CpuQuotaGroup(int quota_us, int period_us, const std::string& mountinfo = "/proc/self/mountinfo") {
    static int made = 0;
    const std::string name = "tremlow-test-" + std::to_string(getpid()) + "-" + std::to_string(++made);
    const std::vector<Mount> mounts = Mounts(mountinfo);
    for (const Mount& m : mounts) {
      if (m.type == "cgroup" && Has(Split(m.options, ','), "cpu") && TryV1(m.point + "/" + name, quota_us, period_us)) {
        return;
      }
    }
    for (const Mount& m : mounts) {
      if (m.type == "cgroup2" && TryV2(m.point, name, quota_us, period_us)) return;
    }
  }
  ~CpuQuotaGroup() { Remove(); }
  CpuQuotaGroup(const CpuQuotaGroup&) = delete;
  CpuQuotaGroup& operator=(const CpuQuotaGroup&) = delete;

  // False where no controller could be written.
  bool ok() const { return _version != 0; }
  // 1 or 2: the cgroup version that holds the bound; 0 where none does.
  int version() const { return _version; }
  // The group that processes join.
  const std::string& dir() const { return _dir; }

  // Moves a process, with all its threads, into the group; what it starts
  // from then on is born there.
  bool Join(pid_t pid) const { return Write(_dir + "/cgroup.procs", std::to_string(pid)); }

 private:
  struct Mount {
    std::string point;
    std::string type;
    std::string options;  // the file system's own, such as "rw,cpu,cpuacct"
  };

  bool TryV1(const std::string& dir, int quota_us, int period_us) {
    if (mkdir(dir.c_str(), 0755) != 0) return false;
    _dir = dir;
    // The period first: a quota above the period in force would be taken.
    if (!Write(dir + "/cpu.cfs_period_us", std::to_string(period_us)) ||
        !Write(dir + "/cpu.cfs_quota_us", std::to_string(quota_us))) {
      Remove();
      return false;
    }
    _version = 1;
    return true;
  }

  bool TryV2(const std::string& root, const std::string& name, int quota_us, int period_us) {
    if (!Has(Split(Read(root + "/cgroup.controllers"), ' '), "cpu")) return false;
    const std::string root_control = root + "/cgroup.subtree_control";
    if (!Has(Split(Read(root_control), ' '), "cpu")) {
      if (!Write(root_control, "+cpu")) return false;
      _root_control = root_control;
    }
    const std::string parent = root + "/" + name;
    if (mkdir(parent.c_str(), 0755) != 0) {
      Remove();
      return false;
    }
    _parent = parent;
    const std::string dir = parent + "/quota";
    if (!Write(parent + "/cgroup.subtree_control", "+cpu") || mkdir(dir.c_str(), 0755) != 0) {
      Remove();
      return false;
    }
    _dir = dir;
    if (!Write(dir + "/cpu.max", std::to_string(quota_us) + " " + std::to_string(period_us))) {
      Remove();
      return false;
    }
    _version = 2;
    return true;
  }

  // Children before their parent; the root stops handing cpu down only if
  // this object made it start.
  void Remove() {
    for (std::string* dir : {&_dir, &_parent}) {
      if (dir->empty()) continue;
      // A process killed a moment ago may still be leaving the group.
      PollUntil([&] { return rmdir(dir->c_str()) == 0 || errno == ENOENT; });
      dir->clear();
    }
    // Refused while another group below the root hands cpu down: then it
    // stays.
    if (!_root_control.empty()) Write(_root_control, "-cpu");
    _root_control.clear();
    _version = 0;
  }

  // One write of the whole value, as a control file needs.
  static bool Write(const std::string& path, const std::string& value) {
    std::ofstream out(path);
    out << value << "\n";
    out.close();
    return !out.fail();
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  static std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text + sep) {
      if (c == sep || c == '\n') {
        if (!part.empty()) parts.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    return parts;
  }

  static bool Has(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
  }

  static bool IsOctal(char c) { return c >= '0' && c <= '7'; }

  // mountinfo writes a space, tab, newline or backslash in a path as \ and
  // three octal digits.
  static std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\' && i + 3 < s.size() && IsOctal(s[i + 1]) && IsOctal(s[i + 2]) && IsOctal(s[i + 3])) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        out += s[i];
      }
    }
    return out;
  }

  // "ID PARENT DEV ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE FSOPTIONS"
  static std::vector<Mount> Mounts(const std::string& mountinfo) {
    std::vector<Mount> mounts;
    std::ifstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
      const std::vector<std::string> f = Split(line, ' ');
      const auto dash = std::find(f.begin(), f.end(), "-");
      if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
      mounts.push_back({Unescape(f[4]), dash[1], dash[3]});
    }
    return mounts;
  }

  std::string _dir;
  std::string _parent;        // v2: the group that hands cpu down to _dir
  std::string _root_control;  // v2: the root's subtree_control, if cpu was added to it here
  int _version = 0;
};

#endif  // TREMLOW_TESTS_SUPPORT_CPU_QUOTA_GROUP_H_
