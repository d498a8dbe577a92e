#include "platform/bl_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

namespace {

using bl::BlTime;

// Pins the local time zone for one test and restores it afterwards.
class BlTimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST(BlTimeTest, UnitsAndTruncation) {
  EXPECT_EQ(0, BlTime().ToMicroSeconds());
  EXPECT_EQ(3000000, BlTime::Seconds(3).ToMicroSeconds());
  EXPECT_EQ(3000, BlTime::MilliSeconds(3).ToMicroSeconds());
  EXPECT_EQ(3, BlTime::MicroSeconds(3).ToMicroSeconds());
  EXPECT_EQ(1, BlTime(1999999).ToSeconds());
  EXPECT_EQ(-1, BlTime(-1999999).ToSeconds());  // toward zero
  EXPECT_EQ(-1999, BlTime(-1999999).ToMilliSeconds());
  EXPECT_EQ(BlTime::Seconds(5), BlTime::Seconds(2) + BlTime::Seconds(3));
  EXPECT_TRUE(BlTime::Seconds(2) < BlTime::Seconds(3));
  EXPECT_DOUBLE_EQ(0.5, BlTime::Seconds(1) / BlTime::Seconds(2));
  EXPECT_DOUBLE_EQ(0.0, BlTime::Seconds(1) / BlTime());
}

TEST(BlTimeTest, ClocksMoveForward) {
  BlTime wall = BlTime::Now(BlTime::REALTIME);
  EXPECT_GT(wall.ToSeconds(), 1600000000);  // after 2020
  EXPECT_LT(wall.ToSeconds(), static_cast<int64_t>(time(nullptr)) + 2);
  BlTime a = BlTime::Now(BlTime::MONOTONIC);
  BlTime b = BlTime::Now(BlTime::MONOTONIC);
  EXPECT_GE(b.ToMicroSeconds(), a.ToMicroSeconds());
  EXPECT_GT(a.ToMicroSeconds(), 0);
}

TEST_F(BlTimeZoneTest, DateTextsInLocalTime) {
  UseZone("UTC0");
  BlTime t = BlTime::Seconds(1709280309);  // 2024-03-01 08:05:09 UTC
  EXPECT_EQ("2024-03-01 08:05:09", t.ToDateTime());
  EXPECT_EQ(t.ToDateTime(), t.ToMilliDateTime());
  EXPECT_EQ(1, t.GetDay());
  UseZone("XST-9");  // nine hours east
  EXPECT_EQ("2024-03-01 17:05:09", t.ToDateTime());
  EXPECT_EQ(2, BlTime::Seconds(1709280309 + 9 * 3600).GetDay());
  EXPECT_EQ(19u, BlTime::GetTimeString().size());
}

TEST_F(BlTimeZoneTest, ToUtcTime) {
  UseZone("XST-9");
  EXPECT_EQ("2024-03-01 08:05:09", BlTime::ToUtcTime("2024-03-01 17:05:09"));
  EXPECT_EQ("", BlTime::ToUtcTime("not a time"));
  EXPECT_EQ("", BlTime::ToUtcTime(""));
}

TEST_F(BlTimeZoneTest, FormatTimeIsUtc) {
  UseZone("XST-9");
  EXPECT_EQ("2024-03-01 08:05:09",
            BlTime::FormatTime(1709280309, "%Y-%m-%d %H:%M:%S"));
  EXPECT_EQ("1970", BlTime::FormatTime(0, "%Y"));
  // Far beyond any year the breakdown can hold.
  EXPECT_EQ("", BlTime::FormatTime(1ULL << 60, "%Y"));
}

TEST_F(BlTimeZoneTest, Str2Time) {
  UseZone("UTC0");
  EXPECT_EQ(0, BlTime::Str2Time("", "%Y-%m-%d"));
  EXPECT_EQ(1709280309,
            BlTime::Str2Time("2024-03-01 08:05:09", "%Y-%m-%d %H:%M:%S"));
  // Text far longer than any fixed work buffer is read safely.
  std::string long_text = "2024-03-01 08:05:09" + std::string(4000, ' ');
  EXPECT_EQ(1709280309, BlTime::Str2Time(long_text, "%Y-%m-%d %H:%M:%S"));
  EXPECT_EQ(0, BlTime::Str2Time("garbage", "%Y-%m-%d"));
}

TEST(BlTimeTest, TickCounts) {
  uint64_t local = BlTime::GetLocalTime();
  EXPECT_EQ(0u, local % 10000000ULL);
  EXPECT_GT(BlTime::GetUtcTime(), 0u);
}

}  // namespace
