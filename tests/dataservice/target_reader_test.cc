// The download pipeline against real files and against readers that come
// back short, fail part-way or never end.

#include "dataservice/target_reader.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dataservice/tremlow_process.h"
#include "foundation/bs_error_code.h"
#include "foundation/bs_file_stream.h"
#include "foundation/bs_file_system.h"
#include "foundation/dedup/bs_dedup_chunk.h"
#include "foundation/dedup/bs_fingerprint.h"
#include "foundation/dedup/bs_murmur3.h"
#include "support/test_bounded.h"
#include "support/thread_limit.h"

#if defined(__SANITIZE_THREAD__)
#define TREMLOW_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TREMLOW_TEST_TSAN 1
#endif
#endif

namespace {

constexpr size_t kSlice = fs::TargetReader::SLICE_SIZE;

std::string Pattern(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

bs::FingerPrint FpOf(const std::string& bytes) {
  uint8_t digest[bs::FingerPrint::kSize];
  bs::CalcMurMur3(bytes.data(), bytes.size(), digest);
  return bs::FingerPrint::FromBytes(digest);
}

// Serves `data` in pieces of at most `step` bytes per Read; fails with
// `fail_code` once `fail_at` bytes were served (0 = never fails), and never
// ends when `endless`.
class FakeSeqReader : public bs::FileSeqReader {
 public:
  FakeSeqReader(std::string data, size_t step) : data_(std::move(data)), step_(step) {}

  bs::BsStatus Read(char* buf, size_t len, size_t& out_len) override {
    ++reads_;
    out_len = 0;
    if (fail_at_ != 0 && pos_ >= fail_at_) {
      if (throw_) throw std::bad_alloc();
      return bs::BsStatus(fail_code_, "injected read failure");
    }
    if (endless_) {
      out_len = std::min(len, step_);
      std::memset(buf, 'e', out_len);
      pos_ += out_len;
      return bs::BsStatusOk;
    }
    size_t n = std::min({len, step_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    out_len = n;
    return n == 0 ? bs::BsStatusIOF : bs::BsStatusOk;
  }
  bs::BsStatus Skip(int64_t) override { return bs::BsStatus(BS_ERROR_FUNCTION_NOT_IMPL); }
  bs::BsStatus Read(std::string&) override { return bs::BsStatus(BS_ERROR_FUNCTION_NOT_IMPL); }

  void FailAt(size_t at, int code) {
    fail_at_ = at;
    fail_code_ = code;
  }
  // Runs out of memory instead of failing, as an allocation would.
  void ThrowAt(size_t at) {
    fail_at_ = at;
    throw_ = true;
  }
  void SetEndless() { endless_ = true; }
  int reads() const { return reads_.load(); }

 private:
  std::string data_;
  size_t step_;
  size_t pos_ = 0;
  size_t fail_at_ = 0;
  int fail_code_ = 0;
  bool endless_ = false;
  bool throw_ = false;
  std::atomic<int> reads_{0};
};

// The pipeline has done all it can before its consumer takes a batch: both
// threads sleep in the reader's own queues or memory share (bounded wait).
bool PipelineAsleep(const fs::TargetReader& reader) {
  return PollUntil([&] {
    std::vector<pid_t> tids = ThreadsNamed(getpid(), "tl-dl-");
    return tids.size() == 2 && AllAsleepOn(tids, reader);
  });
}

// True while a pipeline thread still runs. A joined one is gone, or at most
// on its way out of the kernel, which lists it a moment longer.
bool PipelineThreadRuns() {
  for (pid_t tid : ThreadsNamed(getpid(), "tl-dl-")) {
    TaskState t = ReadTaskState(getpid(), tid);
    if (t.listed && !t.exiting) return true;
  }
  return false;
}

struct Drained {
  std::vector<size_t> batch_sizes;
  std::string bytes;  // every chunk's valid bytes, in order
  bs::BsStatus end;
};

// Takes every batch and checks each chunk's slice, range and fingerprint.
Drained Drain(fs::TargetReader& reader) {
  Drained d;
  int64_t next = 0;
  for (;;) {
    bs::DedupChunks chunks;
    d.end = reader.Get(chunks);
    if (d.end.Failure()) break;
    d.batch_sizes.push_back(chunks.size());
    for (bs::DedupChunk* c : chunks) {
      EXPECT_EQ(next, c->AssignOff());
      EXPECT_EQ(next, c->CurOffet());
      EXPECT_EQ(kSlice, c->ChunkSize());
      EXPECT_LE(c->CurLength(), kSlice);
      std::string bytes(c->Data(), c->CurLength());
      EXPECT_EQ(FpOf(bytes), c->Fp()) << "chunk at " << next;
      d.bytes += bytes;
      next += kSlice;
    }
    bs::SafeFreeChunks(chunks);
  }
  return d;
}

TEST(TargetReaderTest, RealFilesArriveInBatchesOfFourInFileOrder) {
  std::string dir = fs_test::MakeTempDir("target_reader");
  struct Case {
    size_t size;
    std::vector<size_t> batches;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {kSlice, {1}},
      {kSlice + 1, {2}},
      {5 * kSlice, {4, 1}},
      {5 * kSlice + 1000, {4, 2}},
      {8 * kSlice, {4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string path = dir + "/f" + std::to_string(c.size);
    std::string content = Pattern(c.size, static_cast<uint32_t>(c.size));
    fs_test::WriteFile(path, content);
    bs::BsFileSystem file_system;
    bs::FileSeqReader* raw = nullptr;
    ASSERT_TRUE(file_system.MakeSeqReader(path, raw).Ok());
    std::unique_ptr<bs::FileSeqReader> seq(raw);
    Drained d;
    {
      fs::TargetReader reader;
      ASSERT_TRUE(reader.Init(seq.get()).Ok());
      d = Drain(reader);
    }
    EXPECT_EQ(bs::BsStatusIOF, d.end);
    EXPECT_EQ(c.batches, d.batch_sizes);
    EXPECT_TRUE(d.bytes == content);
  }
  fs_test::RemoveTree(dir);
}

// A reader that hands out odd-sized pieces must still give whole, aligned
// chunks: no chunk may start mid-slice or take bytes past its buffer.
TEST(TargetReaderTest, ShortReadsStillFillEachChunkFromItsSliceStart) {
  for (size_t step : {size_t{1000}, size_t{70000}, kSlice - 1, kSlice + 7}) {
    SCOPED_TRACE(step);
    std::string content = Pattern(3 * kSlice + 5000, static_cast<uint32_t>(step));
    FakeSeqReader seq(content, step);
    fs::TargetReader reader;
    reader.Init(&seq);
    Drained d = Drain(reader);
    EXPECT_EQ(bs::BsStatusIOF, d.end);
    EXPECT_EQ(std::vector<size_t>{4}, d.batch_sizes);
    EXPECT_TRUE(d.bytes == content);
  }
}

// A read error, or memory running out on a pipeline thread, fails the call
// alone: the process lives on and nothing queued is lost track of.
TEST(TargetReaderTest, ReadErrorPartWayReachesTheCaller) {
  struct Case {
    const char* what;
    bool out_of_memory;
    int code;
  } cases[] = {
      {"read error", false, BS_ERROR_EIO},
      {"out of memory", true, BS_ERROR_ENOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string content = Pattern(20 * kSlice, 3);
    FakeSeqReader seq(content, kSlice);
    if (c.out_of_memory) {
      seq.ThrowAt(9 * kSlice + 10);
    } else {
      seq.FailAt(9 * kSlice + 10, c.code);
    }
    fs::TargetReader reader;
    reader.Init(&seq);
    Drained d = Drain(reader);
    EXPECT_EQ(c.code, d.end.ErrorCode());
    // Batches queued before the error may be dropped, never invented.
    EXPECT_LE(d.bytes.size(), 9 * kSlice);
    EXPECT_TRUE(d.bytes == content.substr(0, d.bytes.size()));
  }
}

// A caller that stops early (its client went away) must not be held by a
// reader that would go on forever; the destructor joins the reader thread
// and frees what the queue holds.
TEST(TargetReaderTest, StopEndsAnEndlessPipeline) {
  FakeSeqReader seq("", kSlice);
  seq.SetEndless();
  {
    fs::TargetReader reader;
    reader.Init(&seq);
    bs::DedupChunks chunks;
    ASSERT_TRUE(reader.Get(chunks).Ok());
    bs::SafeFreeChunks(chunks);
    // The reader runs ahead until its share stops it.
    ASSERT_TRUE(PipelineAsleep(reader)) << "the pipeline never waited for its consumer";
    EXPECT_TRUE(reader.Stop().Ok());
    EXPECT_TRUE(reader.Stop().Ok());
    // After a stop, nothing more is delivered than what is queued, and the
    // call ends with end of data rather than blocking.
    int taken = 0;
    while (reader.Get(chunks).Ok()) {
      bs::SafeFreeChunks(chunks);
      ASSERT_LT(++taken, 1000);
    }
  }
  EXPECT_FALSE(PipelineThreadRuns()) << "a pipeline thread is still running";
}

// A reader far ahead of its consumer stops at the call's memory share, with
// the pipeline's two threads, and goes on once the consumer has sent
// enough; the whole file still arrives in order, each chunk fingerprinted.
TEST(TargetReaderTest, AReaderStoppedByItsShareGoesOnAsTheConsumerSends) {
  constexpr size_t kShareChunks = fs::CallMemory::kCallShare / kSlice;
  std::string content = Pattern(2 * kShareChunks * kSlice + 777, 5);
  FakeSeqReader seq(content, kSlice);
  fs::TargetReader reader;
  reader.Init(&seq);
  ASSERT_TRUE(PipelineAsleep(reader)) << "the pipeline never waited for its consumer";
  EXPECT_EQ(kShareChunks, static_cast<size_t>(seq.reads())) << "the reader stopped short of or past its share";
  Drained d = Drain(reader);
  EXPECT_EQ(bs::BsStatusIOF, d.end);
  EXPECT_EQ(2 * kShareChunks / fs::TargetReader::MAX_CHUNKS + 1, d.batch_sizes.size());
  EXPECT_TRUE(d.bytes == content);
}

TEST(TargetReaderTest, DestroyingWithoutDrainingJoinsAndFrees) {
  std::string content = Pattern(40 * kSlice, 9);
  // Shared with the destroying thread: on a hang it keeps them alive.
  auto seq = std::make_shared<FakeSeqReader>(content, kSlice);
  auto reader = std::make_shared<fs::TargetReader>();
  reader->Init(seq.get());
  // Batches in the queue, so the destructor has some to free.
  ASSERT_TRUE(PollUntil([&] { return seq->reads() >= 40; })) << seq->reads() << " reads";
  // No Get at all: the destructor alone must end the reader thread.
  ASSERT_TRUE(ReturnsWithin(kHangBound, [owned = std::move(reader), seq]() mutable { owned.reset(); }))
      << "destroying an undrained TargetReader did not return";
  EXPECT_FALSE(PipelineThreadRuns()) << "a pipeline thread is still running";
}

// How many threads can run at once, trying at most `most`: each stays until
// all were tried. Returns once they are gone from /proc, which is when the
// kernel stops counting them; -1 on any other failure.
int ThreadsThatStart(int most) {
  const int before = OwnThreadCount();
  std::atomic<bool> release{false};
  std::vector<pthread_t> started;
  int rc = 0;
  while (static_cast<int>(started.size()) < most) {
    pthread_t thread;
    rc = pthread_create(
        &thread, nullptr,
        [](void* arg) -> void* {
          while (!static_cast<std::atomic<bool>*>(arg)->load()) usleep(1000);
          return nullptr;
        },
        &release);
    if (rc != 0) break;
    started.push_back(thread);
  }
  release = true;
  for (pthread_t thread : started) pthread_join(thread, nullptr);
  if (rc != 0 && rc != EAGAIN) return -1;
  if (!PollUntil([&] { return OwnThreadCount() == before; })) return -1;
  return static_cast<int>(started.size());
}

// What the child of InitUnderThreadLimit tells by its exit code.
enum InitChildExit {
  kInitFailedCleanly = 0,
  kLimitNotAsSet = 1,  // more or fewer threads could start than meant
  kInitStarted = 2,    // Init succeeded, though a thread could not start
  kWrongStatus = 3,
  kThreadLeft = 4,     // a pipeline thread still runs after Init failed
  kThrew = 5,          // on a call's thread this ends the process
  kCannotDrop = 77,    // no uid or limit of its own: skip
};

// In a forked child: takes a uid of its own and room for exactly `spare`
// more threads, then Inits a pipeline on a source that never ends. A reader
// that started holds its thread until Init stops it, so what starts depends
// on the limit alone, not on how soon the reader would be done.
int InitUnderThreadLimit(int spare) {
  const uid_t uid = FreshUid(getpid());
  if (!TakeUid(uid)) return kCannotDrop;
  rlimit limit{};
  if (getrlimit(RLIMIT_NPROC, &limit) != 0) return kCannotDrop;
  limit.rlim_cur = static_cast<rlim_t>(TasksOfUid(getpid(), uid) + spare);
  if (setrlimit(RLIMIT_NPROC, &limit) != 0) return kCannotDrop;
  if (ThreadsThatStart(spare + 1) != spare) return kLimitNotAsSet;

  FakeSeqReader seq("", kSlice);
  seq.SetEndless();
  fs::TargetReader reader;
  bs::BsStatus s = reader.Init(&seq);
  if (s.Ok()) return kInitStarted;
  if (s.ErrorDesc().find("can not start a reader thread") == std::string::npos) return kWrongStatus;
  return PipelineThreadRuns() ? kThreadLeft : kInitFailedCleanly;
}

// A pipeline whose threads cannot start fails its call alone: Init says so
// and leaves nothing running, where the exception of the failed start would
// end the whole process.
TEST(TargetReaderTest, AThreadThatCannotStartFailsInitWithNothingLeftRunning) {
  // A sanitizer's runtime starts a helper thread of its own with the first
  // thread of a process: here, rather than in the child, where it would take
  // the room meant for the pipeline.
  pid_t first = 0;
  std::thread([&first] { first = OwnThreadId(); }).join();
  // It leaves the process's task list a moment after join returns.
  ASSERT_TRUE(PollUntil([&] { return !ReadTaskState(getpid(), first).listed; }));
#ifdef TREMLOW_TEST_TSAN
  // Beside this thread and its own helper, ThreadSanitizer lets a forked
  // child start no thread; ctest runs each test in a process of its own.
  if (OwnThreadCount() > 2) {
    GTEST_SKIP() << "ThreadSanitizer: this process has threads already, so its child may start none";
  }
#endif
  struct Case {
    const char* what;
    int spare;
  } cases[] = {
      {"no thread starts", 0},
      {"the reader starts, the hashing thread does not", 1},
  };
  const char* const exits[] = {"", "the limit did not hold as set", "Init succeeded",
                               "Init failed with the wrong status",
                               "a pipeline thread still runs", "an exception left Init"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Whatever happens, the child never returns into the test.
      int code = kThrew;
      try {
        code = InitUnderThreadLimit(c.spare);
      } catch (...) {
      }
      _exit(code);
    }
    int status = 0;
    if (!PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the child did not end";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
    int code = WEXITSTATUS(status);
    if (code == kCannotDrop) GTEST_SKIP() << "can not take a uid and limit of its own";
    EXPECT_EQ(kInitFailedCleanly, code) << (code <= kThrew ? exits[code] : "unexpected exit");
  }
}

}  // namespace
