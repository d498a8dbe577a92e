#include "platform/sync/bl_thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bl_time.h"
#include "platform/sync/bl_auto_locker.h"
#include "platform/sync/bl_cond_var.h"
#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_singleton.h"
#include "platform/sync/bl_thread_annotations.h"
#include "support/test_bounded.h"

namespace {

// The bare calls, outside the lock analysis: the tests below check what
// each one returns.
bool RawLock(bl::BlMutex& m) NO_THREAD_SAFETY_ANALYSIS { return m.Lock(); }
bool RawTryLock(bl::BlMutex& m) NO_THREAD_SAFETY_ANALYSIS {
  return m.TryLock();
}
bool RawUnlock(bl::BlMutex& m) NO_THREAD_SAFETY_ANALYSIS { return m.Unlock(); }

int64_t MonotonicUs() {
  return bl::BlTime::Now(bl::BlTime::MONOTONIC).ToMicroSeconds();
}

// Runs until released; lets tests decide when Run() returns.
class GateThread : public bl::BlThread {
 public:
  ~GateThread() override {
    Release();
    if (IsRunning()) JoinThread();
  }
  bool Run() override {
    runs++;
    while (!released.load()) usleep(1000);
    return true;
  }
  void Release() { released = true; }

  std::atomic<bool> released{false};
  std::atomic<int> runs{0};
};

TEST(BlThreadTest, NeverStartedObjectHasNoThread) {
  GateThread t;
  EXPECT_TRUE(t.JoinThread());
  EXPECT_TRUE(t.TimedJoinThread(0, 10));
  EXPECT_FALSE(t.DetachThread());
  EXPECT_FALSE(t.CancelThread());
}

TEST(BlThreadTest, StartRunJoin) {
  GateThread t;
  ASSERT_TRUE(t.StartThread());
  t.Release();
  EXPECT_TRUE(t.JoinThread());
  EXPECT_EQ(1, t.runs.load());
  EXPECT_FALSE(t.IsRunning());
  EXPECT_TRUE(t.JoinThread());  // nothing left to join
}

TEST(BlThreadTest, StopThreadOnlyRaisesFlag) {
  GateThread t;
  ASSERT_TRUE(t.StartThread());
  EXPECT_FALSE(t.CheckStop());
  t.StopThread();
  EXPECT_TRUE(t.CheckStop());
  // Still running: a short timed join runs out and keeps the id.
  EXPECT_FALSE(t.TimedJoinThread(0, 50));
  EXPECT_TRUE(t.IsRunning());
  t.Release();
  EXPECT_TRUE(t.JoinThread());
}

// A Run() that polls the base's own flag: read by the thread while the
// controlling thread sets it.
class PollingThread : public bl::BlThread {
 public:
  ~PollingThread() override {
    StopThread();
    if (IsRunning()) JoinThread();
  }
  bool Run() override {
    while (!CheckStop()) usleep(1000);
    return true;
  }
};

TEST(BlThreadTest, RunPollingTheStopFlagEndsOnStopThread) {
  PollingThread t;
  t.StopThread();  // a stop from before the start must not reach the thread
  ASSERT_TRUE(t.StartThread());
  EXPECT_FALSE(t.TimedJoinThread(0, 50)) << "the thread saw the old stop";
  t.StopThread();
  EXPECT_TRUE(t.JoinThread());
}

TEST(BlThreadTest, RestartClearsStopFlag) {
  GateThread t;
  t.StopThread();
  ASSERT_TRUE(t.StartThread());
  EXPECT_FALSE(t.CheckStop());
  t.Release();
  EXPECT_TRUE(t.JoinThread());
}

TEST(BlThreadTest, TimedJoinWithMillisecondsAboveOneSecond) {
  // 1500 ms must normalise into a valid deadline whatever the present
  // nanosecond part is; an invalid one would fail at once with EINVAL.
  GateThread t;
  ASSERT_TRUE(t.StartThread());
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  EXPECT_FALSE(t.TimedJoinThread(0, 1500));
  clock_gettime(CLOCK_MONOTONIC, &b);
  double waited = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
  EXPECT_GT(waited, 1.0);
  t.Release();
  EXPECT_TRUE(t.TimedJoinThread(5, 0));
  EXPECT_FALSE(t.IsRunning());
}

TEST(BlThreadTest, StartingTwiceIsRefusedWhileFirstIsRecorded) {
  GateThread t;
  ASSERT_TRUE(t.StartThread());
  EXPECT_FALSE(t.StartThread());
  t.Release();
  EXPECT_TRUE(t.JoinThread());
  EXPECT_EQ(1, t.runs.load());
  // Once joined, the object can run again.
  t.released = false;
  ASSERT_TRUE(t.StartThread());
  t.Release();
  EXPECT_TRUE(t.JoinThread());
  EXPECT_EQ(2, t.runs.load());
}

// Runs until let go. A detached thread's object must outlive it, so these
// live in static storage.
struct GatedTarget : bl::BlThread {
  bool Run() override {
    while (!go.load()) usleep(1000);
    finished = true;
    return true;
  }
  std::atomic<bool> go{false};
  std::atomic<bool> finished{false};
};

TEST(BlThreadTest, DetachForgetsThread) {
  static GatedTarget t;
  t.go = false;  // from an earlier repeat
  t.finished = false;
  ASSERT_TRUE(t.StartThread());
  // Still running while it is detached and forgotten.
  EXPECT_TRUE(t.DetachThread());
  EXPECT_FALSE(t.IsRunning());
  EXPECT_FALSE(t.DetachThread());
  EXPECT_TRUE(t.JoinThread());  // no thread recorded any more
  t.go = true;
  EXPECT_TRUE(PollUntil([] { return t.finished.load(); }));
}

TEST(BlThreadTest, CancelKeepsIdButNeverJoinsDetachedThread) {
  static GatedTarget t;
  t.go = false;  // from an earlier repeat
  t.finished = false;
  ASSERT_TRUE(t.StartThread());
  EXPECT_TRUE(t.CancelThread());
  EXPECT_TRUE(t.IsRunning());  // the id stays recorded
  // A join (and so the destructor) must not wait on a detached thread.
  EXPECT_FALSE(t.JoinThread());
  EXPECT_FALSE(t.TimedJoinThread(0, 10));
  EXPECT_TRUE(t.CancelThread());  // already detached: no second detach
  t.go = true;
  EXPECT_TRUE(t.DetachThread());  // forgets the detached id
  EXPECT_FALSE(t.IsRunning());
  // The detached thread must be done with the object before it is
  // destroyed at exit; nobody joins it.
  EXPECT_TRUE(PollUntil([] { return t.finished.load(); }));
}

TEST(BlThreadTest, DestroyAfterCancelDoesNotJoin) {
  static std::atomic<bool> go{false};
  static std::atomic<bool> entered{false};
  static std::atomic<bool> left{false};
  struct Blocker : bl::BlThread {
    bool Run() override {
      entered = true;
      while (!go.load()) usleep(1000);
      left = true;
      return true;
    }
  };
  go = false;  // from an earlier repeat
  entered = false;
  left = false;
  // Run() touches no member, so the thread may outlive the object.
  auto* t = new Blocker;
  ASSERT_TRUE(t->StartThread());
  ASSERT_TRUE(t->CancelThread());
  ASSERT_TRUE(PollUntil([] { return entered.load(); }));
  // The thread runs until after the delete: a delete that joined would
  // wait for it for ever.
  bool returned = ReturnsWithin(kHangBound, [t] { delete t; });
  go = true;  // ends the thread, and with it a delete that joined
  EXPECT_TRUE(returned) << "delete waited for the detached thread";
  // Done with the statics before the process may end.
  EXPECT_TRUE(PollUntil([] { return left.load(); }));
}

TEST(BlThreadTest, BindCpuRange) {
  // Pin a helper thread so that the test process keeps its own affinity.
  bool below = true, above = true, zero = false;
  int cpu_after = -1;
  std::thread([&] {
    below = bl::BlThread::BindCpu(-1);
    above = bl::BlThread::BindCpu(1024);
    zero = bl::BlThread::BindCpu(0);
    cpu_after = sched_getcpu();
  }).join();
  EXPECT_FALSE(below);
  EXPECT_FALSE(above);
  EXPECT_TRUE(zero);
  EXPECT_EQ(0, cpu_after);
}

TEST(BlThreadTest, GetCurrentIdDiffersBetweenThreads) {
  int64_t main_id = bl::BlThread::GetCurrentID();
  int64_t other_id = main_id;
  std::thread([&] { other_id = bl::BlThread::GetCurrentID(); }).join();
  EXPECT_EQ(main_id, bl::BlThread::GetCurrentID());
  EXPECT_NE(main_id, other_id);
}

TEST(BlMutexTest, LockTryLockUnlock) {
  bl::BlMutex m;
  EXPECT_TRUE(RawLock(m));
  bool other_got = true;
  std::thread([&] { other_got = RawTryLock(m); }).join();
  EXPECT_FALSE(other_got);
  EXPECT_TRUE(RawUnlock(m));
  EXPECT_TRUE(RawTryLock(m));
  EXPECT_TRUE(RawUnlock(m));
}

TEST(BlMutexTest, AutoLockerSerialisesIncrements) {
  bl::BlMutex m;
  long counter = 0;
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&] {
      for (int j = 0; j < 10000; ++j) {
        bl::BlAutoLocker guard(&m);
        ++counter;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(80000, counter);
  // Released at scope end.
  EXPECT_TRUE(RawTryLock(m));
  EXPECT_TRUE(RawUnlock(m));
}

// A waiter sleeps without the mutex and wakes holding it again: the
// producer can take the mutex while the consumer waits, and the consumer
// sees every value the producer set under it.
TEST(BlCondVarTest, WaitReleasesTheMutexAndWakesOnSignal) {
  bl::BlMutex m;
  bl::BlCondVar cv;
  int value = 0;
  std::vector<int> seen;
  std::thread consumer([&] {
    bl::BlAutoLocker guard(&m);
    int last = 0;
    while (last < 3) {
      while (value == last) cv.Wait(&m);
      last = value;
      seen.push_back(last);
    }
  });
  for (int i = 1; i <= 3; ++i) {
    // Each step waits until the consumer has taken the previous one.
    for (;;) {
      bl::BlAutoLocker guard(&m);
      if (seen.size() == static_cast<size_t>(i - 1)) {
        value = i;
        cv.Signal();
        break;
      }
    }
  }
  consumer.join();
  EXPECT_EQ((std::vector<int>{1, 2, 3}), seen);
}

TEST(BlCondVarTest, SignalAllWakesEveryWaiter) {
  bl::BlMutex m;
  bl::BlCondVar cv;
  bool go = false;
  int woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      bl::BlAutoLocker guard(&m);
      while (!go) cv.Wait(&m);
      ++woken;
    });
  }
  {
    bl::BlAutoLocker guard(&m);
    go = true;
    cv.SignalAll();
  }
  for (auto& w : waiters) w.join();
  EXPECT_EQ(4, woken);
}

TEST(BlCondVarTest, WaitUntilEndsAtItsMonotonicDeadline) {
  bl::BlMutex m;
  bl::BlCondVar cv;
  bl::BlAutoLocker guard(&m);
  int64_t start = MonotonicUs();
  int64_t deadline = start + 50000;
  int calls = 0;
  while (cv.WaitUntil(&m, deadline)) ASSERT_LT(++calls, 1000);
  EXPECT_GE(MonotonicUs(), deadline);
  // A deadline already passed returns at once.
  EXPECT_FALSE(cv.WaitUntil(&m, start));
  // The mutex is held again after each wait.
  bool other_got = true;
  std::thread([&] { other_got = RawTryLock(m); }).join();
  EXPECT_FALSE(other_got);
}

TEST(BlCondVarTest, WaitUntilReturnsEarlyOnSignal) {
  bl::BlMutex m;
  bl::BlCondVar cv;
  bool ready = false;
  std::atomic<pid_t> waiter{0};
  bool woke_ready = false;
  int64_t waited_us = -1;
  std::thread t([&] {
    waiter = OwnThreadId();
    bl::BlAutoLocker guard(&m);
    int64_t start = MonotonicUs();
    // A deadline far ahead: only the signal can end this in time.
    while (!ready && cv.WaitUntil(&m, start + 60 * 1000000LL)) {
    }
    woke_ready = ready;
    waited_us = MonotonicUs() - start;
  });
  // Signalled once the waiter sleeps in WaitUntil, not before it got there.
  EXPECT_TRUE(PollUntil([&] { return waiter != 0 && AllAsleepOn({waiter.load()}, cv); }))
      << "WaitUntil did not wait";
  {
    bl::BlAutoLocker guard(&m);
    ready = true;
    cv.Signal();
  }
  t.join();
  EXPECT_TRUE(woke_ready);
  EXPECT_LT(waited_us, 30 * 1000000LL);
}

constexpr int kFirstCallers = 8;
std::atomic<int> g_built{0};
std::mutex g_callers_mu;
std::vector<pid_t> g_callers;  // the threads of the first calls

// True when every first caller but this thread sleeps, at one moment, on
// one futex word: the guard of the instance being built.
bool OtherCallersWaitOnOneWord() {
  std::vector<pid_t> others;
  {
    std::lock_guard<std::mutex> lock(g_callers_mu);
    for (pid_t tid : g_callers) {
      if (tid != OwnThreadId()) others.push_back(tid);
    }
  }
  if (others.size() != kFirstCallers - 1) return false;
  std::vector<uintptr_t> words = FutexWaits(others);
  return !words.empty() && std::all_of(words.begin(), words.end(), [&](uintptr_t w) { return w == words[0]; });
}

class CountedService : public bl::BlSingleton<CountedService> {
 public:
  CountedService() {
    // Finished only once every other first caller waits in Instance(), so
    // that each could build one more; callers that build instead never wait,
    // and the bound ends this.
    PollUntil(OtherCallersWaitOnOneWord);
    g_built++;
  }
  bool Init(void*) override { return true; }
  bool UnInit(void*) override { return true; }
};

TEST(BlSingletonTest, ConcurrentFirstCallsBuildOnce) {
  {
    std::lock_guard<std::mutex> lock(g_callers_mu);
    g_callers.clear();  // from an earlier repeat
  }
  std::vector<CountedService*> seen(kFirstCallers, nullptr);
  std::vector<std::thread> workers;
  for (int i = 0; i < kFirstCallers; ++i) {
    workers.emplace_back([&seen, i] {
      {
        std::lock_guard<std::mutex> lock(g_callers_mu);
        g_callers.push_back(OwnThreadId());
      }
      seen[i] = &CountedService::Instance();
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(1, g_built.load());
  for (auto* p : seen) EXPECT_EQ(seen[0], p);
  EXPECT_EQ(seen[0], &CountedService::Instance());
}

}  // namespace
