#include "support/thread_limit.h"

#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "support/test_bounded.h"
#include "support/test_files.h"

uid_t FreshUid(pid_t owner) { return static_cast<uid_t>(1500000000u + static_cast<uint32_t>(owner)); }

bool TakeUid(uid_t uid) {
  return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0;
}

int TasksOfUid(pid_t pid, uid_t uid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::istringstream status(test_files::ReadFile(dir + "/" + e->d_name + "/status"));
    std::string line;
    while (std::getline(status, line)) {
      // "Uid:" real, effective, saved, file system.
      if (line.compare(0, 4, "Uid:") != 0) continue;
      if (std::strtoul(line.c_str() + 4, nullptr, 10) == uid) ++n;
      break;
    }
  }
  closedir(d);
  return n;
}

bool SetTaskLimit(pid_t pid, uid_t uid, rlim_t soft) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // Only system calls here: the parent may have threads.
    rlimit limit{};
    if (!TakeUid(uid) || prlimit(pid, RLIMIT_NPROC, nullptr, &limit) != 0) _exit(1);
    limit.rlim_cur = soft < limit.rlim_max ? soft : limit.rlim_max;
    _exit(prlimit(pid, RLIMIT_NPROC, &limit, nullptr) == 0 ? 0 : 1);
  }
  int status = 0;
  if (!PollUntil([&] { return waitpid(child, &status, WNOHANG) == child; })) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
