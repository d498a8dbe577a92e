#include "foundation/dedup/bs_dedup_ioperf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bs {
namespace {

// Runs `fn` with a memory stream and returns what it wrote.
template <typename Fn>
std::string Printed(Fn fn) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  fn(f);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

TEST(DedupIoPerfTest, LabelsFollowTheIndexes) {
  EXPECT_STREQ("fuse.read", DedupIoPerfIndexDesc[DEDUP_PERF_FUSE_READ]);
  EXPECT_STREQ("volume.truncate",
               DedupIoPerfIndexDesc[DEDUP_PERF_VOLUME_TRUNCATE]);
  EXPECT_STREQ("data.write", DedupIoPerfIndexDesc[DEDUP_PERF_DATA_WRITE]);
  EXPECT_STREQ("util.hashone", DedupIoPerfIndexDesc[DEDUP_PERF_UTIL_HASHONE]);
  EXPECT_EQ(27, DEDUP_PERF_BUT);
}

TEST(DedupIoPerfTest, TablePrintsCountedEntriesAndResetsThem) {
  DedupIoPerfInstance perf;
  perf.Close();  // count nothing through Stat; fill by hand below
  EXPECT_FALSE(perf.IsOpen());
  perf.Stat(DEDUP_PERF_UTIL_HASHONE, 5);
  perf.Open(10);
  EXPECT_TRUE(perf.IsOpen());
  perf.Stat(DEDUP_PERF_UTIL_HASHONE, 100);
  perf.Stat(DEDUP_PERF_UTIL_HASHONE, 201);
  perf.Stat(DEDUP_PERF_FUSE_READ, 7);
  perf.Stat(DEDUP_PERF_BUT, 1000);  // past the table: counts nothing

  std::string out = Printed([&perf](FILE* f) { perf.showPerf(f); });
  EXPECT_EQ(
      "============show io perf (10s) ===========\n"
      "lable" + std::string(18, ' ') + "total_count" + std::string(11, ' ') +
      "total_time(ns)" + std::string(9, ' ') + "av_time\n"
      "fuse.read            1                    7                    "
      "7                   \n"
      "util.hashone         2                    301                  "
      "150                 \n",
      out);

  std::string again = Printed([&perf](FILE* f) { perf.showPerf(f); });
  EXPECT_EQ(std::string::npos, again.find("util.hashone"));
}

TEST(DedupIoPerfTest, StatPrintsOnlyAfterTheInterval) {
  DedupIoPerfInstance perf;
  testing::internal::CaptureStdout();
  perf.Stat(DEDUP_PERF_UTIL_HASHONE, 10);  // well within 10 s: no table
  EXPECT_EQ("", testing::internal::GetCapturedStdout());

  perf.Open(-1);  // any elapsed time now exceeds the interval
  testing::internal::CaptureStdout();
  perf.Stat(DEDUP_PERF_UTIL_HASHONE, 10);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("show io perf"));
  EXPECT_NE(std::string::npos, out.find("util.hashone         2 "));
}

}  // namespace
}  // namespace bs
