// The process-wide pool of threads that fingerprints chunks. A caller hands
// it a batch with CalcFp and gets control back when every chunk of the batch
// carries its fingerprint; while it waits, the caller hashes queued units
// itself, its own or other callers'.
//
// Thread-safe: any number of threads may call CalcFp at once. The pool
// returned by Instance() is built on first use and never destroyed, so no
// exit path joins or frees it while its threads run.
#ifndef TREMLOW_FOUNDATION_DEDUP_BS_DEDUP_HASH_INSTANCE_H_
#define TREMLOW_FOUNDATION_DEDUP_BS_DEDUP_HASH_INSTANCE_H_

#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/bs_channel_queue.h"
#include "foundation/bs_status.h"
#include "foundation/dedup/bs_dedup_chunk.h"
#include "platform/sync/bl_cond_var.h"
#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_thread_annotations.h"

namespace bs {

// A countdown of the chunks of one batch still to hash.
class DedupHashSemaphore {
 public:
  DedupHashSemaphore() : _count(0) {}
  // Waits until the count is 0: nobody may still count down on it.
  ~DedupHashSemaphore() { Wait(); }

  DedupHashSemaphore(const DedupHashSemaphore&) = delete;
  DedupHashSemaphore& operator=(const DedupHashSemaphore&) = delete;

  // Wakes the waiter when the count reaches 0. The wake-up is sent while
  // the mutex is held, and nothing of the countdown is touched after the
  // unlock, so the waiter may destroy it as soon as it sees 0.
  void Add(int32_t n) EXCLUDES(_mtx);
  void Wait() EXCLUDES(_mtx);
  bool Try() EXCLUDES(_mtx);

 private:
  bl::BlMutex _mtx;
  bl::BlCondVar _cv;
  int32_t _count GUARDED_BY(_mtx);
};

// The countdown of one CalcFp call; lives on its caller's stack.
class DedupChunkHasher {
 public:
  explicit DedupChunkHasher(int32_t count) { _semp.Add(count); }
  // Waits (through the countdown) until every unit of the batch is done.
  ~DedupChunkHasher() = default;

  DedupChunkHasher(const DedupChunkHasher&) = delete;
  DedupChunkHasher& operator=(const DedupChunkHasher&) = delete;

  // Fingerprints `chunk` and counts it down. After the count-down this
  // hasher may already be gone: nothing of it is used any more.
  void CalcHash(DedupChunk* chunk);
  DedupHashSemaphore& Semaphore() { return _semp; }

 private:
  DedupHashSemaphore _semp;
};

class DedupHashInstance {
 public:
  struct DedupHashUnit {
    DedupChunkHasher* hasher = nullptr;
    DedupChunk* chunk = nullptr;
  };
  typedef BsChannelQueue<DedupHashUnit> UnitQueue;

  enum { kQueueSize = 256 };

  // The process-wide pool: ThreadCount(online processors) workers.
  static DedupHashInstance& Instance();

  // max(4, min(cpus, 64) / 2).
  static uint32_t ThreadCount(int32_t cpus);

  // A pool of its own with `threads` workers; the destructor closes the
  // queue, lets the workers drain it and joins them.
  explicit DedupHashInstance(uint32_t threads);
  ~DedupHashInstance();

  DedupHashInstance(const DedupHashInstance&) = delete;
  DedupHashInstance& operator=(const DedupHashInstance&) = delete;

  // Fingerprints every chunk of `chunks`; always BsStatusOk.
  BsStatus CalcFp(DedupChunks& chunks);

  // Body of every worker: hashes units until the queue is closed.
  static void AsyncHash(UnitQueue* queue);

 private:
  std::vector<std::thread> _threads;
  UnitQueue _queues;
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_DEDUP_BS_DEDUP_HASH_INSTANCE_H_
