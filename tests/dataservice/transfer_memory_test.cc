// The transfer memory bound: a call's share, the pool's limit, the grant a
// call that holds nothing always gets, and Close waking a waiting producer.

#include "dataservice/transfer_memory.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMiB = 1 << 20;

// True when Acquire(bytes) on `call` is still waiting after a moment; the
// waiter is then ended with `unblock` and must have succeeded or failed as
// `expect_after`.
template <typename Unblock>
bool Blocks(fs::CallMemory* call, int64_t bytes, Unblock unblock, bool expect_after) {
  std::atomic<int> state{0};  // 0 waiting, 1 granted, 2 refused
  std::thread t([&] { state = call->Acquire(bytes) ? 1 : 2; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  bool blocked = state == 0;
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

TEST(TransferMemoryTest, DefaultLimitIsAShareOfTheMachine) {
  int64_t limit = fs::TransferMemory::DefaultLimit();
  EXPECT_GE(limit, 128 * kMiB);
  EXPECT_LE(limit, 1024 * kMiB);
}

}  // namespace
