// Bounds for tests of threads and processes: a wait that never ends should
// fail its test within seconds with a message, not sit out ctest's
// time-out; and a test that claims something did not happen should first
// see the state in which it could have.
// Thread-safe: no state of its own, so a test may wait from any thread.
#ifndef TREMLOW_TESTS_SUPPORT_TEST_BOUNDED_H_
#define TREMLOW_TESTS_SUPPORT_TEST_BOUNDED_H_

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The bound of every wait for a state that will come: it catches a hang,
// never judges speed. A step that takes a second idle may take a hundred
// times that under a sanitizer beside a full load; a hang is longer still,
// and ctest's own limit (300 s a case) leaves room for the report.
constexpr std::chrono::seconds kHangBound{150};

// Polls `done` until it holds or `limit` passes; true when it held. The one
// bounded wait of the tests: for a state that something else brings about.
// A shorter limit is for a check that something did not happen, made once
// the state in which it could have is seen.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kHangBound);

// Runs work on a thread of its own; true when it returned within limit.
// On time-out the thread is left running, detached, with what work holds,
// so the caller can report the hang at once.
inline bool ReturnsWithin(std::chrono::milliseconds limit, std::function<void()> work) {
  struct State {
    std::function<void()> work;
    std::promise<void> done;
  };
  State* state = new State{std::move(work), {}};
  std::future<void> finished = state->done.get_future();
  std::thread worker([state] {
    state->work();
    state->done.set_value();
  });
  if (finished.wait_for(limit) != std::future_status::ready) {
    worker.detach();  // deliberately leaked with state: it may still use it
    return false;
  }
  worker.join();
  delete state;
  return true;
}

// Entries of a /proc folder (a process's tasks or descriptors), the dot
// entries aside; -1 when it cannot be read.
inline int ProcEntryCount(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// Where a process's descriptors lead, the links of its /proc folder's fd
// ("/proc/self" for this process); empty when they cannot be read.
inline std::vector<std::string> DescriptorTargets(const std::string& proc_dir) {
  std::vector<std::string> targets;
  const std::string dir = proc_dir + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return targets;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[4096];
    const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
    if (n > 0) targets.emplace_back(target, static_cast<size_t>(n));
  }
  closedir(d);
  return targets;
}

// Threads of this process, as /proc lists them; -1 when it cannot be read.
inline int OwnThreadCount() { return ProcEntryCount("/proc/self/task"); }

// One task (a process, or a thread of one) as /proc shows it. The fields
// are read in their order here, so none is older than one above it.
struct TaskState {
  bool listed = false;    // still in /proc
  char state = '?';       // 'R' running, 'S' asleep, 'T' stopped, 'Z' zombie...
  bool exiting = false;   // it has begun to exit: it runs no code of ours again
  // CPU time it has used, user and system, to the kernel's clock tick; a
  // process's (tid 0) counts all its threads, those gone included.
  std::chrono::microseconds cpu{-1};
  long sleeps = -1;       // times it went to sleep: grows with every wake-up
  uint64_t pending = 0;   // signals sent to it, or to its process, not yet taken
  long syscall = -1;      // the system call it is blocked in; -1 if none
  uintptr_t first_arg = 0;  // that call's first argument: a futex wait's word
};

// Thread `tid` of process `pid`; `tid` 0 is the process's main thread.
TaskState ReadTaskState(pid_t pid, pid_t tid = 0);

// The futex words that `tids`, threads of this process, all sleep on at one
// moment, in their order; empty unless each sleeps in a futex wait. Each is
// read twice and must show the same sleep both times: the reads are not
// taken at once, so only that makes them share a moment when all slept.
std::vector<uintptr_t> FutexWaits(const std::vector<pid_t>& tids);

// True when `tids` all sleep at one moment on locks or condition variables
// inside the `size` bytes at `object`: blocked in it, not on their way.
bool AllAsleepOn(const std::vector<pid_t>& tids, const void* object, size_t size);
template <typename T>
bool AllAsleepOn(const std::vector<pid_t>& tids, const T& object) {
  return AllAsleepOn(tids, &object, sizeof(T));
}

// The threads of `pid` whose name begins with `prefix`.
std::vector<pid_t> ThreadsNamed(pid_t pid, const std::string& prefix);

// The calling thread's id, as /proc names its tasks.
pid_t OwnThreadId();

#endif  // TREMLOW_TESTS_SUPPORT_TEST_BOUNDED_H_
