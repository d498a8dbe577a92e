#include "foundation/bs_lzo.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/bs_compress.h"

namespace bs {
namespace {

const uint8_t* U8(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

std::string Compressible(size_t n) {
  std::string s;
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta "};
  for (size_t i = 0; s.size() < n; ++i) s += words[(i * 7) % 4];
  s.resize(n);
  return s;
}

std::string Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class BsLzoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BsCompress* c = nullptr;
    ASSERT_TRUE(MakeCompress("lzo", "lzo1x_1", c).Ok());
    ASSERT_NE(c, nullptr);
    lzo_.reset(c);
  }
  std::unique_ptr<BsCompress> lzo_;
};

TEST(BsCompressFactoryTest, TypesAndAlgorithms) {
  BsCompress* c = nullptr;
  BsStatus s = MakeCompress("lzo", "lzo1x_999", c);
  EXPECT_EQ(s.ErrorCode(), -1);
  EXPECT_EQ(s.ErrorDesc(), "lzo can not support algorithm lzo1x_999");
  EXPECT_EQ(c, nullptr);

  BsCompress* keep = reinterpret_cast<BsCompress*>(0x1);
  s = MakeCompress("zlib", "lzo1x_1", keep);
  EXPECT_EQ(s.ErrorCode(), -1);
  EXPECT_EQ(s.ErrorDesc(), "compress type zlib is not support.");
  EXPECT_EQ(keep, reinterpret_cast<BsCompress*>(0x1));
}

TEST(BsCompressFactoryTest, UseBeforeInitFails) {
  BsCompress_Lzo c;
  std::string in = Compressible(100), out = "keep";
  EXPECT_TRUE(c.Compress(U8(in), in.size(), &out).Failure());
  EXPECT_EQ(out, "keep");
}

TEST_F(BsLzoTest, RoundTrip) {
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"one byte", "x"},
      {"compressible 128K", Compressible(131072)},
      {"random 128K", Random(131072, 1)},
      {"zeros 128K", std::string(131072, '\0')},
      {"odd size", Random(1000003 % 4099, 2)},
  };
  for (const Case& c : cases) {
    std::string packed, unpacked;
    ASSERT_TRUE(lzo_->Compress(U8(c.data), c.data.size(), &packed).Ok())
        << c.name;
    EXPECT_LE(packed.size(), c.data.size() + c.data.size() / 16 + 67);
    ASSERT_TRUE(
        lzo_->Uncompress(U8(packed), packed.size(), c.data.size(), &unpacked)
            .Ok())
        << c.name;
    EXPECT_EQ(unpacked, c.data) << c.name;
  }
  std::string zeros(131072, '\0'), packed;
  ASSERT_TRUE(lzo_->Compress(U8(zeros), zeros.size(), &packed).Ok());
  EXPECT_LT(packed.size(), 1024u);
}

TEST_F(BsLzoTest, LargerStreamThanOriginSizeFails) {
  std::string data = Compressible(4096), packed;
  ASSERT_TRUE(lzo_->Compress(U8(data), data.size(), &packed).Ok());
  std::string out = "unchanged";
  BsStatus s = lzo_->Uncompress(U8(packed), packed.size(), data.size() - 1, &out);
  EXPECT_EQ(s.ErrorCode(), -1);
  EXPECT_EQ(s.ErrorDesc().rfind("internal error - compression failed: ", 0), 0u);
  EXPECT_EQ(out, "unchanged");
  EXPECT_TRUE(lzo_->Uncompress(U8(packed), packed.size(), 0, &out).Failure());
  EXPECT_EQ(out, "unchanged");
  // A size no buffer could hold neither wraps around to a tiny buffer nor
  // is allocated: the stream's own bytes come back.
  ASSERT_TRUE(lzo_->Uncompress(U8(packed), packed.size(), SIZE_MAX, &out).Ok());
  EXPECT_EQ(out, data);
}

// Runs fn in a child whose address space may grow by at most limit bytes;
// true when fn returned true there.
bool InLimitedChild(size_t limit, const std::function<bool()>& fn) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    long pages = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr || fscanf(f, "%ld", &pages) != 1) _exit(2);
    fclose(f);
    rlim_t now = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE);
    struct rlimit rl = {now + limit, now + limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(2);
    _exit(fn() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A damaged origin_size far beyond the stream's content must cost about
// what the stream yields, not the announced size.
TEST_F(BsLzoTest, HugeAnnouncedSizeCostsOnlyTheData) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#endif
#endif
  const size_t k4GiB = size_t{4} << 30, kLimit = size_t{256} << 20;
  std::string zeros(size_t{1} << 20, '\0');
  std::string mixed = Random(131072, 6) + Compressible(600000);
  std::string garbage = Random(15000, 7);
  struct Case {
    const char* name;
    const std::string* data;  // compressed first; null: garbage as it is
    size_t origin;
    bool ok;
  } cases[] = {
      {"zeros, 4 GiB announced", &zeros, k4GiB, true},
      {"mixed, 4 GiB announced", &mixed, k4GiB, true},
      {"zeros, exact size", &zeros, zeros.size(), true},
      {"zeros, one byte short", &zeros, zeros.size() - 1, false},
      {"garbage, 4 GiB announced", nullptr, k4GiB, false},
  };
  for (const Case& c : cases) {
    std::string packed = garbage;
    if (c.data != nullptr) {
      ASSERT_TRUE(lzo_->Compress(U8(*c.data), c.data->size(), &packed).Ok());
    }
    bool as_expected = InLimitedChild(kLimit, [&] {
      std::string out = "before";
      BsStatus s = lzo_->Uncompress(U8(packed), packed.size(), c.origin, &out);
      if (!c.ok) return s.ErrorCode() == -1 && out == "before";
      return s.Ok() && out == *c.data;
    });
    EXPECT_TRUE(as_expected) << c.name;
  }
}

TEST_F(BsLzoTest, BadParameters) {
  std::string data = "abc", out = "unchanged";
  struct Case {
    const uint8_t* p;
    size_t len;
    std::string* out;
  } cases[] = {
      {nullptr, 3, &out}, {U8(data), 0, &out}, {U8(data), 3, nullptr}};
  for (const Case& c : cases) {
    BsStatus s = lzo_->Compress(c.p, c.len, c.out);
    EXPECT_EQ(s.ErrorCode(), static_cast<int>(BS_ERROR_PARAM));
    EXPECT_EQ(s.ErrorDesc(), "lzo compress  param is invalid.");
    s = lzo_->Uncompress(c.p, c.len, 10, c.out);
    EXPECT_EQ(s.ErrorCode(), static_cast<int>(BS_ERROR_PARAM));
    EXPECT_EQ(s.ErrorDesc(), "lzo uncompress param is invalid.");
  }
  EXPECT_EQ(out, "unchanged");
}

TEST_F(BsLzoTest, TruncatedStreamsFail) {
  std::string data = Random(8192, 3) + Compressible(8192), packed;
  ASSERT_TRUE(lzo_->Compress(U8(data), data.size(), &packed).Ok());
  for (size_t cut = 1; cut < packed.size(); cut += 97) {
    // An exact-size copy lets the sanitizer see any read past the end.
    std::vector<uint8_t> part(packed.begin(), packed.begin() + cut);
    std::string out;
    EXPECT_TRUE(lzo_->Uncompress(part.data(), part.size(), data.size(), &out)
                    .Failure())
        << "cut at " << cut;
  }
}

// Mutated streams: the decoder must report an error or produce at most
// origin_size bytes, never touch memory outside its buffers (checked by the
// sanitizer build).
TEST_F(BsLzoTest, MutatedStreamsStayInBounds) {
  std::mt19937 rng(20240611);
  std::vector<std::string> seeds = {Compressible(131072), Random(4096, 4),
                                    Compressible(300) + Random(300, 5)};
  int failures = 0, runs = 0;
  for (const std::string& seed : seeds) {
    std::string packed;
    ASSERT_TRUE(lzo_->Compress(U8(seed), seed.size(), &packed).Ok());
    for (int i = 0; i < 400; ++i) {
      std::vector<uint8_t> m(packed.begin(), packed.end());
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        size_t pos = rng() % m.size();
        switch (rng() % 4) {
          case 0: m[pos] = static_cast<uint8_t>(rng()); break;
          case 1: m[pos] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
          case 2: m.resize(pos + 1); break;
          default: m.insert(m.begin() + static_cast<long>(pos),
                            static_cast<uint8_t>(rng())); break;
        }
      }
      size_t origin = (rng() % 2) ? seed.size() : rng() % (seed.size() + 1);
      std::string out = "before";
      BsStatus s = lzo_->Uncompress(m.data(), m.size(), origin, &out);
      ++runs;
      if (s.Failure()) {
        ++failures;
        EXPECT_EQ(out, "before");
      } else {
        EXPECT_LE(out.size(), origin);
      }
    }
  }
  EXPECT_GT(failures, runs / 4) << "damage should mostly be detected";
}

TEST_F(BsLzoTest, GarbageInputFails) {
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> g(1 + rng() % 512);
    for (uint8_t& b : g) b = static_cast<uint8_t>(rng());
    std::string out;
    BsStatus s = lzo_->Uncompress(g.data(), g.size(), 131072, &out);
    if (s.Ok()) {
      EXPECT_LE(out.size(), 131072u);
    }
  }
}

}  // namespace
}  // namespace bs
