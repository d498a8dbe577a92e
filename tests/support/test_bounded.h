// Bounds for tests of teardown paths: a destructor that hangs should fail
// its test within seconds with a message, not sit out ctest's time-out.
// Not thread-safe: called from the test's own thread.
#ifndef TREMLOW_TESTS_SUPPORT_TEST_BOUNDED_H_
#define TREMLOW_TESTS_SUPPORT_TEST_BOUNDED_H_

#include <dirent.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>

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

// Threads of this process, as /proc lists them; -1 when it cannot be read.
inline int OwnThreadCount() {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

#endif  // TREMLOW_TESTS_SUPPORT_TEST_BOUNDED_H_
