// The transfer memory bound: a call's share, the pool's limit, the grant a
// call that holds nothing always gets, and who wakes a waiting producer.

#include "dataservice/transfer_memory.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_bounded.h"

namespace {

constexpr int64_t kMiB = 1 << 20;

// True when Acquire(bytes) on `call` goes to sleep rather than return; the
// waiter is then ended with `unblock` and must have succeeded or failed as
// `expect_after`.
template <typename Unblock>
bool Blocks(fs::CallMemory* call, int64_t bytes, Unblock unblock, bool expect_after) {
  std::atomic<int> state{0};  // 0 waiting, 1 granted, 2 refused
  std::thread t([&] { state = call->Acquire(bytes) ? 1 : 2; });
  PollUntil([&] { return state != 0 || call->waiters() > 0; });
  bool blocked = call->waiters() > 0;
  unblock();
  t.join();
  EXPECT_EQ(expect_after ? 1 : 2, state.load());
  return blocked;
}

TEST(TransferMemoryTest, ShareAndPoolBoundWhatACallTakes) {
  fs::TransferMemory pool(10 * kMiB);
  fs::CallMemory a(4 * kMiB, &pool), b(8 * kMiB, &pool);
  ASSERT_TRUE(a.Acquire(4 * kMiB));
  // Over a's share: waits until a's own consumer gives back.
  EXPECT_TRUE(Blocks(&a, 1 * kMiB, [&] { a.Release(2 * kMiB); }, true));
  EXPECT_EQ(3 * kMiB, a.held());
  ASSERT_TRUE(b.Acquire(7 * kMiB));
  EXPECT_EQ(10 * kMiB, pool.used());
  // Within b's share but over the pool: waits until any call gives back.
  EXPECT_TRUE(Blocks(&b, 1 * kMiB, [&] { a.Release(1 * kMiB); }, true));
  EXPECT_EQ(10 * kMiB, pool.used());
}

TEST(TransferMemoryTest, ACallThatHoldsNothingNeverWaitsForOthers) {
  fs::TransferMemory pool(4 * kMiB);
  std::vector<std::unique_ptr<fs::CallMemory>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.emplace_back(new fs::CallMemory(4 * kMiB, &pool));
    ASSERT_TRUE(stalled.back()->Acquire(1 * kMiB));
  }
  // The pool is full of calls that never move; a new call still gets one
  // request, larger than the pool even, and then waits for itself only.
  fs::CallMemory fresh(32 * kMiB, &pool);
  EXPECT_TRUE(fresh.Acquire(8 * kMiB));
  EXPECT_TRUE(Blocks(&fresh, 1 * kMiB, [&] { fresh.Release(8 * kMiB); }, true));
  EXPECT_EQ(5 * kMiB, pool.used());
  // Whatever a call still holds goes back with it.
  stalled.clear();
  EXPECT_EQ(1 * kMiB, pool.used());
}

TEST(TransferMemoryTest, CloseEndsAWaitAndEveryLaterAcquire) {
  fs::TransferMemory pool(2 * kMiB);
  fs::CallMemory call(2 * kMiB, &pool);
  ASSERT_TRUE(call.Acquire(2 * kMiB));
  EXPECT_TRUE(Blocks(&call, 1 * kMiB, [&] { call.Close(); }, false));
  call.Release(2 * kMiB);
  EXPECT_FALSE(call.Acquire(1));
  EXPECT_EQ(0, pool.used());
}

// One Acquire on a thread of its own (the call's only waiter), watched from
// the test.
class Waiter {
 public:
  Waiter(fs::CallMemory* call, int64_t bytes)
      : call_(call), thread_([this, bytes] {
          tid_ = OwnThreadId();
          state_ = call_->Acquire(bytes) ? 1 : 2;
        }) {}
  ~Waiter() { thread_.join(); }
  // Asleep in Acquire, waited for (bounded); NotWoken then compares with now.
  bool Asleep() {
    PollUntil([&] { return state_ != 0 || (call_->waiters() > 0 && ReadTaskState(getpid(), tid_).state == 'S'); });
    asleep_ = ReadTaskState(getpid(), tid_);
    return state_ == 0 && call_->waiters() > 0 && asleep_.state == 'S';
  }
  // Nothing woke it since Asleep: a wake-up makes a sleeper runnable at
  // once, and it counts a sleep more when it sleeps again.
  bool NotWoken() {
    TaskState now = ReadTaskState(getpid(), tid_);
    return state_ == 0 && now.state == 'S' && now.sleeps == asleep_.sleeps;
  }
  // 1 granted, 2 refused; 0 when still waiting at `deadline`.
  int OutcomeBy(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    PollUntil([&] { return state_ != 0; }, std::max(left, std::chrono::milliseconds(0)));
    return state_.load();
  }
  int Outcome() { return OutcomeBy(std::chrono::steady_clock::now() + kHangBound); }

 private:
  fs::CallMemory* const call_;
  std::atomic<pid_t> tid_{0};  // set first thing by the thread
  std::atomic<int> state_{0};
  TaskState asleep_;
  std::thread thread_;
};

// A producer that waited on its share runs once its consumer gave back a
// useful run, not at every small release; then it is granted at once.
TEST(TransferMemoryTest, AShareWaiterRunsOnceHalfItsShareIsBack) {
  fs::TransferMemory pool(64 * kMiB);
  fs::CallMemory call(8 * kMiB, &pool);
  ASSERT_TRUE(call.Acquire(8 * kMiB));
  {
    Waiter w(&call, 1 * kMiB);
    ASSERT_TRUE(w.Asleep());
    call.Release(1 * kMiB);
    call.Release(2 * kMiB);
    EXPECT_TRUE(w.NotWoken()) << "woken with 5 MiB of 8 held";
    call.Release(1 * kMiB);
    EXPECT_EQ(1, w.Outcome());
  }
  EXPECT_EQ(5 * kMiB, call.held());
  // Not waiting, a request that fits is granted without any release.
  EXPECT_TRUE(call.Acquire(3 * kMiB));
  // A request larger than half the share waits until it fits.
  {
    Waiter w(&call, 6 * kMiB);
    ASSERT_TRUE(w.Asleep());
    call.Release(4 * kMiB);
    EXPECT_TRUE(w.NotWoken()) << "woken with 4 MiB held, 6 MiB asked of 8";
    call.Release(2 * kMiB);
    EXPECT_EQ(1, w.Outcome());
  }
  EXPECT_EQ(8 * kMiB, pool.used());
}

// Every way room comes back ends a wait on the pool; Close ends it too,
// refused. The waiter holds 1 MiB of its share and asks for 1 MiB more of a
// pool that another call fills.
TEST(TransferMemoryTest, EveryWayRoomComesBackEndsAPoolWait) {
  struct Case {
    const char* what;
    int expect;  // 1 granted, 2 refused
  } cases[] = {
      {"another call releases", 1},
      {"the limit is raised", 1},
      {"another call ends", 1},
      {"the waiter's own consumer gives back all it holds", 1},
      {"the waiter's call is closed", 2},
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(cases[i].what);
    fs::TransferMemory pool(4 * kMiB);
    std::unique_ptr<fs::CallMemory> other(new fs::CallMemory(8 * kMiB, &pool));
    fs::CallMemory call(8 * kMiB, &pool);
    ASSERT_TRUE(other->Acquire(4 * kMiB));
    ASSERT_TRUE(call.Acquire(1 * kMiB));
    {
      Waiter w(&call, 1 * kMiB);
      ASSERT_TRUE(w.Asleep());
      switch (i) {
        case 0: other->Release(2 * kMiB); break;
        case 1: pool.SetLimit(8 * kMiB); break;
        case 2: other.reset(); break;
        case 3: call.Release(1 * kMiB); break;  // the other call never moves
        case 4: call.Close(); break;
      }
      EXPECT_EQ(cases[i].expect, w.Outcome());
    }
  }
}

// Many producers blocked on a full pool are all granted as another call
// gives its memory back, in small steps or all at once: no wake-up is lost.
TEST(TransferMemoryTest, ManyPoolWaitersAreAllGrantedAsMemoryComesBack) {
  constexpr int kCalls = 16;
  constexpr int64_t kStep = kMiB / 2;
  // Once the holder gave all back the pool has room for every waiter exactly.
  constexpr int64_t kHeld = kCalls * 2 * kStep;
  for (int64_t release : {kStep, kHeld}) {
    SCOPED_TRACE(release);
    fs::TransferMemory pool(kHeld);
    fs::CallMemory holder(kHeld, &pool);
    ASSERT_TRUE(holder.Acquire(kHeld));
    std::vector<std::unique_ptr<fs::CallMemory>> calls;
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (int i = 0; i < kCalls; ++i) {
      calls.emplace_back(new fs::CallMemory(4 * kMiB, &pool));
      ASSERT_TRUE(calls.back()->Acquire(kStep));  // holding nothing: granted
    }
    for (int i = 0; i < kCalls; ++i) waiters.emplace_back(new Waiter(calls[i].get(), kStep));
    for (auto& w : waiters) ASSERT_TRUE(w->Asleep());
    for (int64_t given = 0; given < kHeld; given += release) holder.Release(release);
    auto deadline = std::chrono::steady_clock::now() + kHangBound;
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(1, waiters[i]->OutcomeBy(deadline)) << "call " << i;
    EXPECT_EQ(kHeld, pool.used());
    for (auto& call : calls) call->Close();  // ends a waiter that was missed
    waiters.clear();
  }
}

// A call whose consumer stalls with its whole share held must not hold
// up another call that streams through the same pool.
TEST(TransferMemoryTest, AStalledCallDoesNotHoldUpAMovingOne) {
  constexpr int64_t kStep = kMiB / 2;
  constexpr int kBatches = 512;  // 256 MiB through a 2 MiB gap
  fs::TransferMemory pool(6 * kMiB);
  fs::CallMemory stalled(4 * kMiB, &pool), moving(4 * kMiB, &pool);
  ASSERT_TRUE(stalled.Acquire(4 * kMiB));
  Waiter stalled_producer(&stalled, kStep);
  ASSERT_TRUE(stalled_producer.Asleep());
  std::atomic<int> produced{0};
  bool finished = ReturnsWithin(kHangBound, [&] {
    std::thread producer([&] {
      for (int i = 0; i < kBatches && moving.Acquire(kStep); ++i) ++produced;
    });
    for (int consumed = 0; consumed < kBatches; ++consumed) {
      while (produced.load() <= consumed) std::this_thread::yield();
      moving.Release(kStep);
    }
    producer.join();
  });
  ASSERT_TRUE(finished) << "the moving call was held up after " << produced.load() << " batches";
  EXPECT_EQ(4 * kMiB, pool.used());
  stalled.Close();
  EXPECT_EQ(2, stalled_producer.Outcome());
}

TEST(TransferMemoryTest, DefaultLimitIsAShareOfTheMachine) {
  int64_t limit = fs::TransferMemory::DefaultLimit();
  EXPECT_GE(limit, 128 * kMiB);
  EXPECT_LE(limit, 1024 * kMiB);
}

}  // namespace
