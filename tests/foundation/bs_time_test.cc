#include "foundation/bs_time.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "foundation/bs_sysinfo.h"
#include "foundation/bs_time_helper.h"

namespace bs {
namespace {

TEST(BsTimeHelperTest, HttpTime) {
  EXPECT_EQ(time_helper::HttpTime(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(time_helper::HttpTime(1700000000),
            "Tue, 14 Nov 2023 22:13:20 GMT");
}

// Years on either side of INT_MAX, the ends of what gmtime converts, and
// times it cannot convert (an empty text).
TEST(BsTimeHelperTest, HttpTimeOfYearsBeyondAnInt) {
  struct Case {
    int64_t t;
    const char* text;
  } cases[] = {
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {67767976233532799, "Tue, 31 Dec 2147483647 23:59:59 GMT"},
      {67767976233532800, "Wed, 01 Jan 2147483648 00:00:00 GMT"},
      {67768036191676799, "Wed, 31 Dec 2147485547 23:59:59 GMT"},
      {67768036191676800, ""},
      {-67768040609740800, "Thu, 01 Jan -2147481748 00:00:00 GMT"},
      {-67768040609740801, ""},
      {std::numeric_limits<int64_t>::max(), ""},
      {std::numeric_limits<int64_t>::min(), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, time_helper::HttpTime(c.t)) << c.t;
  }
}

TEST(BsTimeHelperTest, FormatTime) {
  EXPECT_EQ(time_helper::FormatTime(86400, "%Y-%m-%d %H:%M:%S"),
            "1970-01-02 00:00:00");
  EXPECT_EQ(time_helper::FormatTime(0, ""), "");
  std::string big(300, 'x');
  EXPECT_EQ(time_helper::FormatTime(0, big.c_str()), "");
}

TEST(BsTimeHelperTest, CurrentTimeAgrees) {
  int64_t before = BsTime::ToSecond();
  int64_t now = time_helper::CurTimeStamp();
  EXPECT_GE(now, before);
  EXPECT_LE(now - before, 1);
  EXPECT_GE(std::stoll(time_helper::CurTimeStr()), now);
  int64_t ms = BsTime::ToMilliSecond();
  EXPECT_LE(ms / 1000 - now, 1);
  EXPECT_LE(BsTime::ToMicroSecond() / 1000 - ms, 1000);
}

TEST(BsTimeTest, PeriodsAreTruncatedToTheirUnit) {
  BsTime t;
  time_helper::MSleep(1100);
  int64_t ms = t.MilliSecondPeriod();
  int64_t sec = t.SecondPeriod();
  int64_t ms_after = t.MilliSecondPeriod();
  EXPECT_GE(ms, 1100);
  EXPECT_GE(sec, ms / 1000);
  EXPECT_LE(sec, ms_after / 1000);
  EXPECT_GE(t.MicroSecondPeriod(), ms * 1000);
  EXPECT_GE(t.NanoSecondPeriod(), ms * 1000000);
}

TEST(BsSysinfoTest, HostFacts) {
  EXPECT_GE(BsSysinfo::GetCpus(), 1);
  EXPECT_GT(BsSysinfo::PageSize(), 0);
}

}  // namespace
}  // namespace bs
