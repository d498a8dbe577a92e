#include "foundation/bs_speed_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace bs {
namespace {

// A clock that moves only when the limiter sleeps, so window edges can be
// hit to the millisecond.
int64_t g_now = 0;
std::vector<int64_t> g_sleeps;

int64_t FakeNow() { return g_now; }
void FakeSleep(int64_t ms) {
  g_sleeps.push_back(ms);
  g_now += ms;
}

class BsSpeedLimitFakeClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 100000;
    g_sleeps.clear();
  }
  int64_t Slept() const {
    int64_t total = 0;
    for (int64_t s : g_sleeps) total += s;
    return total;
  }
};

TEST_F(BsSpeedLimitFakeClockTest, FullWindowWaitsUntilAfterItsEnd) {
  BsSpeedLimit limit(nullptr, FakeNow, FakeSleep);
  limit.SetSpeed(1000);
  for (int i = 0; i < 3; ++i) limit.Apply(400);  // 400, 800, 1200
  EXPECT_TRUE(g_sleeps.empty());
  limit.Apply(400);
  // Sleeps to the window's end, and at exactly 1000 ms (still the old
  // window) one more millisecond, never a zero-length sleep.
  EXPECT_EQ((std::vector<int64_t>{1000, 1}), g_sleeps);
  EXPECT_EQ(100000 + 1001, g_now);
  // The new window holds 400: two more calls pass, the third waits.
  limit.Apply(400);
  limit.Apply(400);
  EXPECT_EQ(2u, g_sleeps.size());
  limit.Apply(400);
  EXPECT_EQ(100000 + 2002, g_now);
  for (int64_t s : g_sleeps) EXPECT_GT(s, 0);
}

TEST_F(BsSpeedLimitFakeClockTest, OversizedCallInANewWindowPassesAtOnce) {
  BsSpeedLimit limit(nullptr, FakeNow, FakeSleep);
  limit.SetSpeed(1000);
  g_now += 1500;
  limit.Apply(5000);
  EXPECT_TRUE(g_sleeps.empty());
  g_now += 100;
  limit.Apply(1);
  EXPECT_EQ(100000 + 1500 + 1001, g_now);
}

TEST_F(BsSpeedLimitFakeClockTest, OffNeverSleepsAndSetSpeedKeepsTheWindow) {
  BsSpeedLimit limit(nullptr, FakeNow, FakeSleep);
  for (int i = 0; i < 100; ++i) limit.Apply(1 << 20);
  EXPECT_TRUE(g_sleeps.empty());
  // Bytes charged while off were never counted; the window is still the
  // one that began at construction.
  g_now += 400;
  limit.SetSpeed(1000);
  limit.Apply(999);
  limit.Apply(1);
  EXPECT_TRUE(g_sleeps.empty());
  limit.Apply(1);
  EXPECT_EQ(100000 + 1001, g_now);
}

TEST_F(BsSpeedLimitFakeClockTest, ChildChargesItsParent) {
  BsSpeedLimit parent(nullptr, FakeNow, FakeSleep);
  parent.SetSpeed(1000);
  BsSpeedLimit child(&parent, FakeNow, FakeSleep);  // off: only passes on
  child.Apply(1000);
  EXPECT_TRUE(g_sleeps.empty());
  child.Apply(1);  // the parent's window is full
  EXPECT_EQ(100000 + 1001, g_now);

  // Both limited: the caller may wait in each.
  child.SetSpeed(10);
  child.Apply(10);  // child's window (from construction) is over: new one
  EXPECT_EQ(2u, g_sleeps.size());
  child.Apply(10);  // the child is full and waits for its next window
  EXPECT_GE(g_now, 100000 + 2002);
}

// However the calls interleave, 8 calls of 400 against 1000 bytes a second
// need three windows (each admits at most three), and every window begins
// more than a second after the one before: at least 2 s in all. Only a
// lower bound is checked, which a slow machine cannot break.
TEST(BsSpeedLimitTest, NeverLetsMoreThanItsRateThrough) {
  auto start = std::chrono::steady_clock::now();
  BsSpeedLimit limit(nullptr);
  limit.SetSpeed(1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&limit] {
      limit.Apply(400);
      limit.Apply(400);
    });
  }
  for (std::thread& t : threads) t.join();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_GE(elapsed.count(), 2000);
}

}  // namespace
}  // namespace bs
