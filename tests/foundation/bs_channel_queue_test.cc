#include "foundation/bs_channel_queue.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_bounded.h"

namespace bs {
namespace {

// Calls made on threads of their own, each of which tells its thread id
// first, so that the test can see where the calls sleep.
class Callers {
 public:
  void Enter() {
    std::lock_guard<std::mutex> lock(mu_);
    tids_.push_back(OwnThreadId());
  }
  std::vector<pid_t> tids() {
    std::lock_guard<std::mutex> lock(mu_);
    return tids_;
  }

 private:
  std::mutex mu_;
  std::vector<pid_t> tids_;
};

// True once all `n` callers sleep inside `q` (bounded wait): blocked there,
// not merely slow to get there. A call that returned never does.
template <typename T>
bool AllBlockedIn(const BsChannelQueue<T>& q, Callers& callers, size_t n) {
  return PollUntil([&] {
    std::vector<pid_t> tids = callers.tids();
    return tids.size() == n && AllAsleepOn(tids, q);
  });
}

template <typename F>
BsStatus Finish(F& f) {
  // Bounded: a lost wake-up fails the test instead of hanging the suite.
  if (f.wait_for(kHangBound) != std::future_status::ready) {
    ADD_FAILURE() << "call never woke up";
    std::abort();
  }
  return f.get();
}

TEST(BsChannelQueueTest, CapacityAllowsOneExtraItem) {
  struct Case {
    size_t capacity;
    int fits;
  } cases[] = {{0, 1}, {2, 3}, {5, 6}};
  for (const Case& c : cases) {
    BsChannelQueue<int> q(c.capacity);
    for (int i = 0; i < c.fits; ++i) ASSERT_TRUE(q.Put(i).Ok());
    Callers callers;
    auto blocked = std::async(std::launch::async, [&] {
      callers.Enter();
      return q.Put(99);
    });
    EXPECT_TRUE(AllBlockedIn(q, callers, 1)) << "capacity " << c.capacity;
    int v = -1;
    ASSERT_TRUE(q.TryGet(v).Ok());
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(Finish(blocked).Ok());
    EXPECT_EQ(q.Count(), static_cast<size_t>(c.fits));
  }
}

TEST(BsChannelQueueTest, EndOfDataDrainsInOrder) {
  BsChannelQueue<int> q(8);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(q.Put(i).Ok());
  q.Close(BsStatusIOF);
  for (int i = 1; i <= 3; ++i) {
    int v = 0;
    ASSERT_TRUE(q.Get(v).Ok());
    EXPECT_EQ(v, i);
  }
  int v = 0;
  EXPECT_EQ(q.Get(v), BsStatusIOF);
  EXPECT_EQ(q.Put(4), BsStatusIOF);
  EXPECT_EQ(q.TryGet(v).ErrorCode(), static_cast<int>(BS_ERROR_ENOENT));
}

TEST(BsChannelQueueTest, FailureCutsConsumersOffAtOnce) {
  BsChannelQueue<int> q(8);
  ASSERT_TRUE(q.Put(1).Ok());
  ASSERT_TRUE(q.Put(2).Ok());
  q.Close(BsStatus(BS_ERROR_EIO, "disk gone"));
  int v = 0;
  BsStatus s = q.Get(v);
  EXPECT_EQ(s.ErrorCode(), 11005);
  EXPECT_EQ(s.ErrorDesc(), "disk gone");
  EXPECT_EQ(v, 0);
  EXPECT_EQ(q.Get(v).ErrorCode(), 11005);
  EXPECT_EQ(q.Put(3).ErrorCode(), 11005);
  // TryGet ignores the close status.
  ASSERT_TRUE(q.TryGet(v).Ok());
  EXPECT_EQ(v, 1);
}

TEST(BsChannelQueueTest, FirstFailingCloseWins) {
  BsChannelQueue<int> q(1);
  q.Close(BsStatus(0, "not a close"));
  ASSERT_TRUE(q.Put(1).Ok()) << "a success status leaves it open";
  q.Close(BsStatus(BS_ERROR_ENOSPC));
  q.Close(BsStatusIOF);
  int v = 0;
  EXPECT_EQ(q.Get(v).ErrorCode(), 11028);
  EXPECT_EQ(q.Put(2).ErrorCode(), 11028);
}

TEST(BsChannelQueueTest, TryGetOnEmptyQueue) {
  BsChannelQueue<int> q(1);
  int v = 7;
  BsStatus s = q.TryGet(v);
  EXPECT_EQ(s.ErrorCode(), 11002);
  EXPECT_EQ(s.c_str(), nullptr);
  EXPECT_EQ(v, 7);
}

// Blocked producers and consumers all wake with the close status.
class BsChannelQueueCloseTest : public ::testing::TestWithParam<int> {};

TEST_P(BsChannelQueueCloseTest, EveryBlockedCallerWakes) {
  const BsStatus close_status(GetParam());
  BsChannelQueue<int> full(0);
  BsChannelQueue<int> empty(4);
  ASSERT_TRUE(full.Put(0).Ok());

  Callers putting, getting;
  std::vector<std::future<BsStatus>> producers, consumers;
  for (int i = 0; i < 4; ++i) {
    producers.push_back(std::async(std::launch::async, [&] {
      putting.Enter();
      return full.Put(1);
    }));
    consumers.push_back(std::async(std::launch::async, [&] {
      getting.Enter();
      int v;
      return empty.Get(v);
    }));
  }
  // Every one waits before the close, so only the close can wake it.
  EXPECT_TRUE(AllBlockedIn(full, putting, 4));
  EXPECT_TRUE(AllBlockedIn(empty, getting, 4));
  full.Close(close_status);
  empty.Close(close_status);
  for (auto& f : producers) EXPECT_EQ(Finish(f), close_status);
  for (auto& f : consumers) EXPECT_EQ(Finish(f), close_status);
}

INSTANTIATE_TEST_SUITE_P(Statuses, BsChannelQueueCloseTest,
                         ::testing::Values(778899, 11005, 11712));

TEST(BsChannelQueueTest, ManyProducersAndConsumersLoseNothing) {
  const int kProducers = 4, kConsumers = 3, kPerProducer = 2000;
  BsChannelQueue<int> q(16);
  std::atomic<long> sum{0};
  std::atomic<int> got{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&q] {
      for (int i = 1; i <= kPerProducer; ++i) ASSERT_TRUE(q.Put(i).Ok());
    });
  }
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&] {
      int v = 0;
      while (q.Get(v).Ok()) {
        sum += v;
        ++got;
      }
    });
  }
  for (auto& t : threads) t.join();
  q.Close(BsStatusIOF);
  for (auto& t : consumers) t.join();
  EXPECT_EQ(got.load(), kProducers * kPerProducer);
  EXPECT_EQ(sum.load(),
            static_cast<long>(kProducers) * kPerProducer * (kPerProducer + 1) / 2);
}

std::vector<int>* g_released = nullptr;
void Release(int& v) { g_released->push_back(v); }

TEST(BsChannelQueueTest, DestructorReleasesLeftoversOldestFirst) {
  std::vector<int> released;
  g_released = &released;
  {
    BsChannelQueue<int> q(8);
    q.SetReleaseFunc(&Release);
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(q.Put(i).Ok());
    q.Close(BsStatus(BS_ERROR_EIO));
  }
  EXPECT_EQ(released, (std::vector<int>{1, 2, 3}));
  released.clear();
  {
    BsChannelQueue<int> q(8);
    ASSERT_TRUE(q.Put(1).Ok());
  }
  EXPECT_TRUE(released.empty());
  g_released = nullptr;
}

}  // namespace
}  // namespace bs
