#include "foundation/dedup/bs_dedup_hash_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/dedup/bs_murmur3.h"
#include "support/test_bounded.h"

namespace bs {
namespace {

constexpr uint32_t kSlice = 131072;

// A batch of `n` full chunks whose contents differ by `seed`.
DedupChunks MakeBatch(int n, int seed) {
  DedupChunks chunks;
  std::string data(kSlice, '\0');
  for (int i = 0; i < n; ++i) {
    for (size_t j = 0; j < data.size(); j += 997) {
      data[j] = static_cast<char>(seed * 31 + i * 7 + j);
    }
    DedupChunk* c = DedupChunk::MallocChunk(kSlice, int64_t(i) * kSlice);
    c->Put(data.data(), c->AssignOff(), kSlice - i);  // lengths differ too
    chunks.push_back(c);
  }
  return chunks;
}

void ExpectHashed(const DedupChunks& chunks) {
  for (const DedupChunk* c : chunks) {
    uint8_t want[16];
    CalcMurMur3(c->Data(), c->CurLength(), want);
    ASSERT_EQ(FingerPrint::FromBytes(want), c->Fp());
  }
}

TEST(DedupHashInstanceTest, ThreadCountFollowsProcessors) {
  const struct {
    int32_t cpus;
    uint32_t threads;
  } cases[] = {{1, 4}, {6, 4}, {9, 4}, {10, 5}, {12, 6}, {64, 32}, {128, 32}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.threads, DedupHashInstance::ThreadCount(c.cpus)) << c.cpus;
  }
}

TEST(DedupHashInstanceTest, PrintsWorkerCount) {
  testing::internal::CaptureStdout();
  { DedupHashInstance pool(3); }
  EXPECT_EQ("hash thread num is 3\n", testing::internal::GetCapturedStdout());
}

TEST(DedupHashInstanceTest, EmptyBatchReturnsAtOnce) {
  DedupChunks none;
  EXPECT_TRUE(DedupHashInstance::Instance().CalcFp(none).Ok());
}

// With no workers at all, the caller must take its own units back from the
// queue and hash them; a caller that only waited would hang here.
TEST(DedupHashInstanceTest, CallerHashesItsOwnUnits) {
  DedupHashInstance pool(0);
  DedupChunks chunks = MakeBatch(4, 1);
  EXPECT_TRUE(pool.CalcFp(chunks).Ok());
  ExpectHashed(chunks);
  SafeFreeChunks(chunks);
}

TEST(DedupHashInstanceTest, ProcessPoolHashesEveryChunk) {
  DedupChunks chunks = MakeBatch(4, 2);
  EXPECT_TRUE(DedupHashInstance::Instance().CalcFp(chunks).Ok());
  ExpectHashed(chunks);
  SafeFreeChunks(chunks);
}

// Callers share one queue and hash each other's units; each must return only
// when its own batch is done, and a batch freed right after its return must
// not be touched by anyone (the sanitizer build checks the latter).
TEST(DedupHashInstanceTest, ConcurrentCallersEachGetTheirOwnBatch) {
  for (uint32_t workers : {0u, 2u}) {
    DedupHashInstance pool(workers);
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t) {
      callers.emplace_back([&pool, t] {
        for (int round = 0; round < 20; ++round) {
          DedupChunks chunks = MakeBatch(1 + (t + round) % 4, t * 100 + round);
          pool.CalcFp(chunks);
          ExpectHashed(chunks);
          SafeFreeChunks(chunks);
        }
      });
    }
    for (std::thread& c : callers) c.join();
  }
}

TEST(DedupHashSemaphoreTest, WaitReturnsWhenCountReachesZero) {
  DedupHashSemaphore sem;
  EXPECT_TRUE(sem.Try());
  sem.Add(3);
  EXPECT_FALSE(sem.Try());
  std::atomic<pid_t> waiter{0};
  std::atomic<bool> returned{false};
  std::thread t([&] {
    waiter = OwnThreadId();
    sem.Wait();
    returned = true;
  });
  // Counted down only once the waiter sleeps, so that the countdown is what
  // must wake it.
  EXPECT_TRUE(PollUntil([&] { return waiter != 0 && AllAsleepOn({waiter.load()}, sem); }))
      << "Wait did not wait";
  const long slept = ReadTaskState(getpid(), waiter).sleeps;
  sem.Add(-1);
  sem.Add(-1);
  // A wake-up makes a sleeper runnable at once, and it sleeps once more.
  const TaskState now = ReadTaskState(getpid(), waiter);
  EXPECT_TRUE(now.state == 'S' && now.sleeps == slept) << "woken above 0";
  sem.Add(-1);
  EXPECT_TRUE(PollUntil([&] { return returned.load(); })) << "the count reached 0 and Wait slept on";
  t.join();
  EXPECT_TRUE(sem.Try());
}

}  // namespace
}  // namespace bs
