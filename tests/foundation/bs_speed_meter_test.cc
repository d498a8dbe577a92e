#include "foundation/bs_speed_meter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace bs {
namespace {

int64_t g_now = 0;
int64_t FakeNow() { return g_now; }

TEST(BsSpeedCalactorTest, RateSinceLastQueryAndParentChain) {
  g_now = 5000;
  BsSpeedCalactor parent(nullptr, FakeNow);
  BsSpeedCalactor child(&parent, FakeNow);
  child.AddSize(3000);
  g_now += 1500;
  int64_t size = 0, speed = 0;
  child.Query(size, speed);
  EXPECT_EQ(3000, size);
  EXPECT_EQ(2000, speed);
  child.Query(size, speed);  // same millisecond
  EXPECT_EQ(3000, size);
  EXPECT_EQ(0, speed);
  parent.Query(size, speed);
  EXPECT_EQ(3000, size);
  EXPECT_EQ(2000, speed);
}

TEST(BsSpeedCalactorTest, ConcurrentAddsAreAllCounted) {
  BsSpeedCalactor parent(nullptr);
  BsSpeedCalactor child(&parent);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&child] {
      for (int i = 0; i < 10000; ++i) child.AddSize(3);
    });
  }
  for (std::thread& t : threads) t.join();
  int64_t size = 0, speed = 0;
  parent.Query(size, speed);
  EXPECT_EQ(120000, size);
}

TEST(BsSpeedTest, QueryReportsRatesOverTheInterval) {
  g_now = 1000;
  BsSpeed meter(FakeNow);
  meter.SetTotalSize(1 << 20);
  meter.AddTransSize(1000);
  meter.AddProcSize(250);
  g_now += 500;
  BsSpeedInfo info;
  meter.Query(info);
  EXPECT_EQ(1 << 20, info.total_size);
  EXPECT_EQ(1000, info.trans_size);
  EXPECT_EQ(250, info.proc_size);
  EXPECT_EQ(2000, info.trans_speed);
  EXPECT_EQ(500, info.proc_speed);
  meter.AddTransSize(7);
  meter.Query(info);  // same millisecond
  EXPECT_EQ(0, info.trans_speed);
  EXPECT_EQ(1007, info.trans_size);
}

}  // namespace
}  // namespace bs
