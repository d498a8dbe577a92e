#include "support/test_bounded.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "support/test_files.h"

namespace {

// The kernel's flag of a task that has begun to exit (PF_EXITING).
constexpr unsigned long kTaskExiting = 0x4;

std::string TaskDir(pid_t pid, pid_t tid) {
  std::string dir = "/proc/" + std::to_string(pid);
  return tid == 0 ? dir : dir + "/task/" + std::to_string(tid);
}

}  // namespace

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TaskState ReadTaskState(pid_t pid, pid_t tid) {
  TaskState t;
  const std::string dir = TaskDir(pid, tid);
  // The command name may hold spaces and parentheses: fields follow the last ')'.
  std::string stat = test_files::ReadFile(dir + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return t;
  t.listed = true;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  long long ticks = 0;
  for (int i = 0; i <= 12 && fields >> field; ++i) {
    if (i == 0) t.state = field[0];
    if (i == 6) t.exiting = (std::strtoul(field.c_str(), nullptr, 10) & kTaskExiting) != 0;
    if (i == 11 || i == 12) ticks += std::strtoll(field.c_str(), nullptr, 10);
    if (i == 12) t.cpu = std::chrono::microseconds(ticks * 1000000 / sysconf(_SC_CLK_TCK));
  }
  std::istringstream status(test_files::ReadFile(dir + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    const char* value = line.c_str() + colon + 1;
    if (key == "voluntary_ctxt_switches") {
      t.sleeps = std::strtol(value, nullptr, 10);
    } else if (key == "SigPnd" || key == "ShdPnd") {
      t.pending |= std::strtoull(value, nullptr, 16);
    }
  }
  // "running", or the number of the call it sleeps in and its arguments.
  std::string call = test_files::ReadFile(dir + "/syscall");
  if (!call.empty() && call[0] >= '0' && call[0] <= '9') {
    char* rest = nullptr;
    t.syscall = std::strtol(call.c_str(), &rest, 10);
    t.first_arg = static_cast<uintptr_t>(std::strtoull(rest, nullptr, 16));
  }
  return t;
}

std::vector<uintptr_t> FutexWaits(const std::vector<pid_t>& tids) {
  std::vector<TaskState> first;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < tids.size(); ++i) {
      TaskState t = ReadTaskState(getpid(), tids[i]);
      if (t.state != 'S' || t.syscall != SYS_futex) return {};
      if (pass == 0) {
        first.push_back(t);
      } else if (t.sleeps != first[i].sleeps || t.first_arg != first[i].first_arg) {
        return {};
      }
    }
  }
  std::vector<uintptr_t> words;
  for (const TaskState& t : first) words.push_back(t.first_arg);
  return words;
}

bool AllAsleepOn(const std::vector<pid_t>& tids, const void* object, size_t size) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(object);
  std::vector<uintptr_t> words = FutexWaits(tids);
  if (words.empty()) return false;
  for (uintptr_t word : words) {
    if (word < begin || word >= begin + size) return false;
  }
  return true;
}

std::vector<pid_t> ThreadsNamed(pid_t pid, const std::string& prefix) {
  std::vector<pid_t> found;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return found;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (test_files::ReadFile(dir + "/" + e->d_name + "/comm").compare(0, prefix.size(), prefix) == 0) {
      found.push_back(static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10)));
    }
  }
  closedir(d);
  return found;
}

pid_t OwnThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }
