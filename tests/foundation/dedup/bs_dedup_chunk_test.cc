#include "foundation/dedup/bs_dedup_chunk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/dedup/bs_murmur3.h"

namespace bs {
namespace {

constexpr uint32_t kSlice = 131072;

// Keeps the dirtying writes of a test from being optimised away.
volatile char g_junk_sink;

class DedupChunkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chunk_ = DedupChunk::MallocChunk(kSlice, 300000);
    ASSERT_NE(nullptr, chunk_);
    base_ = chunk_->AssignOff();
  }
  void TearDown() override { DedupChunk::FreeChunk(chunk_); }

  DedupChunk* chunk_ = nullptr;
  int64_t base_ = 0;
};

TEST_F(DedupChunkTest, MallocFindsTheSliceStart) {
  EXPECT_EQ(262144, chunk_->AssignOff());
  EXPECT_EQ(262144, chunk_->CurOffet());
  EXPECT_TRUE(chunk_->IsEmpty());
  EXPECT_TRUE(chunk_->IsAssign());
  EXPECT_FALSE(chunk_->IsFull());
  EXPECT_EQ(kSlice, chunk_->ChunkSize());
  EXPECT_TRUE(chunk_->Fp().Valid());
  EXPECT_EQ(nullptr, DedupChunk::MallocChunk(0, 5));
}

TEST_F(DedupChunkTest, PutWidensOverAZeroGap) {
  std::string a(100, 'a'), b(100, 'b');
  ASSERT_TRUE(chunk_->Put(a.data(), base_, 100));
  ASSERT_TRUE(chunk_->Put(b.data(), base_ + 1000, 100));
  EXPECT_EQ(base_, chunk_->CurOffet());
  EXPECT_EQ(1100u, chunk_->CurLength());
  for (int i = 100; i < 1000; ++i) ASSERT_EQ(0, chunk_->Data()[i]) << i;
  EXPECT_EQ('b', chunk_->Data()[1099]);

  // A put before the range widens it downwards too.
  DedupChunk* c = DedupChunk::MallocChunk(kSlice, 0);
  c->Put(b.data(), 500, 100);
  c->Put(a.data(), 100, 10);
  EXPECT_EQ(100, c->CurOffet());
  EXPECT_EQ(500u, c->CurLength());
  EXPECT_FALSE(c->IsAssign());
  c->Assign();
  EXPECT_EQ(0, c->CurOffet());
  EXPECT_EQ(600u, c->CurLength());
  DedupChunk::FreeChunk(c);
}

TEST_F(DedupChunkTest, GetReturnsOnlyValidBytes) {
  std::string a(100, 'a');
  chunk_->Put(a.data(), base_ + 10, 100);
  char out[200];
  uint32_t count = 77;
  EXPECT_FALSE(chunk_->Get(out, base_ + 9, 10, &count));
  EXPECT_EQ(77u, count);
  EXPECT_TRUE(chunk_->Get(out, base_ + 110, 10, &count));
  EXPECT_EQ(0u, count);
  EXPECT_TRUE(chunk_->Get(out, base_ + 60, 200, &count));
  EXPECT_EQ(50u, count);
  EXPECT_EQ(std::string(50, 'a'), std::string(out, 50));
}

TEST_F(DedupChunkTest, TruncateZeroesWhatItCuts) {
  std::string a(100, 'a');
  chunk_->Put(a.data(), base_, 100);
  EXPECT_TRUE(chunk_->Truncate(base_ + 40));
  EXPECT_EQ(40u, chunk_->CurLength());
  chunk_->Put(a.data(), base_ + 200, 1);
  EXPECT_EQ(201u, chunk_->CurLength());
  for (int i = 40; i < 200; ++i) ASSERT_EQ(0, chunk_->Data()[i]) << i;

  DedupChunk* c = DedupChunk::MallocChunk(kSlice, 0);
  c->Put(a.data(), 50, 10);
  EXPECT_FALSE(c->Truncate(49));
  EXPECT_EQ(10u, c->CurLength());
  EXPECT_TRUE(c->Truncate(80));  // behind the end: widens over the buffer
  EXPECT_EQ(30u, c->CurLength());
  DedupChunk::FreeChunk(c);
}

TEST_F(DedupChunkTest, PutOldKeepsValidBytes) {
  std::string old(kSlice, 'o');
  std::string fresh(10, 'n');
  chunk_->Put(fresh.data(), base_ + 100, 10);
  ASSERT_TRUE(chunk_->PutOld(old.data(), 1000));
  EXPECT_EQ(base_, chunk_->CurOffet());
  EXPECT_EQ(1000u, chunk_->CurLength());
  std::string got(chunk_->Data(), 1000);
  EXPECT_EQ(std::string(100, 'o') + fresh + std::string(890, 'o'), got);

  // A valid range reaching beyond `len` keeps its length.
  DedupChunk* c = DedupChunk::MallocChunk(kSlice, 0);
  c->Put(fresh.data(), 20, 10);
  c->PutOld(old.data(), 5);
  EXPECT_EQ(30u, c->CurLength());
  EXPECT_EQ(std::string(20, 'o') + fresh, std::string(c->Data(), 30));
  DedupChunk::FreeChunk(c);
}

TEST_F(DedupChunkTest, CalcFpCoversBytesFromTheSliceStart) {
  std::string data(kSlice, '\0');
  chunk_->Put(data.data(), base_, kSlice);
  EXPECT_TRUE(chunk_->IsFull());
  chunk_->CalcFp();
  EXPECT_EQ(FingerPrint::ZeroFp(kSlice), chunk_->Fp());

  DedupChunk* c = DedupChunk::MallocChunk(kSlice, 0);
  c->Put("abc", 0, 3);
  c->CalcFp();
  uint8_t want[16];
  CalcMurMur3("abc", 3, want);
  EXPECT_EQ(FingerPrint::FromBytes(want), c->Fp());
  c->SetFp(FingerPrint(1, 2));
  EXPECT_EQ(FingerPrint(1, 2), c->Fp());
  DedupChunk::FreeChunk(c);
}

// A chunk reads as zero wherever nothing was put, whatever the heap held
// before, and whichever operation touches the fresh buffer first.
TEST(DedupChunkZeroTest, BytesNotPutReadAsZeroOnADirtyHeap) {
  const std::string data(kSlice, 'd');
  const struct {
    const char* name;
    uint32_t put_at;   // slice position of the first Put
    uint32_t put_len;  // 0: no Put
    bool truncate_wide;  // widen the range over the buffer instead
  } cases[] = {
      {"put in the middle", 1000, 5000, false},
      {"put at the start", 0, 100, false},
      {"put up to the end", kSlice - 10, 10, false},
      {"full put", 0, kSlice, false},
      {"no put", 0, 0, false},
      {"truncate over the buffer", 0, 0, true},
  };
  for (const auto& c : cases) {
    // Leave garbage where the next buffers are likely to come from.
    for (int i = 0; i < 4; ++i) {
      std::unique_ptr<char[]> junk(new char[kSlice]);
      std::memset(junk.get(), 0xAA, kSlice);
      g_junk_sink = junk[kSlice / 2];
    }
    DedupChunk* chunk = DedupChunk::MallocChunk(kSlice, 0);
    if (c.put_len > 0) chunk->Put(data.data(), c.put_at, c.put_len);
    if (c.truncate_wide) {
      ASSERT_TRUE(chunk->Truncate(kSlice));
      chunk->CalcFp();
      EXPECT_EQ(FingerPrint::ZeroFp(kSlice), chunk->Fp()) << c.name;
    }
    const char* buf = chunk->Data();
    size_t bad = 0;
    for (uint32_t i = 0; i < kSlice; ++i) {
      bool put = c.put_len > 0 && i >= c.put_at && i < c.put_at + c.put_len;
      if (buf[i] != (put ? 'd' : '\0')) ++bad;
    }
    EXPECT_EQ(0u, bad) << c.name;
    DedupChunk::FreeChunk(chunk);
  }
}

// Bytes written in place and committed count as put; the rest of the slice
// reads as zero even on a heap full of old bytes.
TEST(DedupChunkInPlaceTest, CommitKeepsTheZeroRuleOnAReusedBuffer) {
  const struct {
    const char* name;
    uint32_t at;
    uint32_t len;
  } cases[] = {
      {"short last read", 0, 4096},
      {"middle", 1000, 5000},
      {"full", 0, kSlice},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i) {
      std::unique_ptr<char[]> junk(new char[kSlice]);
      std::memset(junk.get(), 'o', kSlice);
      g_junk_sink = junk[kSlice / 2];
    }
    DedupChunk* chunk = DedupChunk::MallocChunk(kSlice, 2 * kSlice + c.at);
    ASSERT_NE(nullptr, chunk) << c.name;
    const int64_t off = 2 * kSlice + c.at;
    std::memset(chunk->WriteBuffer(off), 'w', c.len);
    ASSERT_TRUE(chunk->Commit(off, c.len));
    EXPECT_EQ(off, chunk->CurOffet()) << c.name;
    EXPECT_EQ(c.len, chunk->CurLength()) << c.name;
    const char* buf = chunk->Data();
    size_t bad = 0;
    for (uint32_t i = 0; i < kSlice; ++i) {
      bool written = i >= c.at && i < c.at + c.len;
      if (buf[i] != (written ? 'w' : '\0')) ++bad;
    }
    EXPECT_EQ(0u, bad) << c.name;
    DedupChunk::FreeChunk(chunk);
  }
}

TEST(SafeFreeChunksTest, FreesAndEmpties) {
  DedupChunks chunks;
  SafeFreeChunks(chunks);
  for (int i = 0; i < 3; ++i) {
    chunks.push_back(DedupChunk::MallocChunk(4096, i * 4096));
  }
  SafeFreeChunks(chunks);  // leak-checked under the sanitizer build
  EXPECT_TRUE(chunks.empty());
  DedupChunk::FreeChunk(nullptr);
}

}  // namespace
}  // namespace bs
