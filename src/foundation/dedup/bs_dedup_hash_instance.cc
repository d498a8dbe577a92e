#include "foundation/dedup/bs_dedup_hash_instance.h"

#include <algorithm>
#include <cstdio>

#include "foundation/bs_sysinfo.h"
#include "foundation/dedup/bs_dedup_ioperf.h"
#include "platform/sync/bl_auto_locker.h"

namespace bs {

void DedupHashSemaphore::Add(int32_t n) {
  bl::BlAutoLocker guard(&_mtx);
  _count += n;
  if (_count == 0) _cv.Signal();
}

void DedupHashSemaphore::Wait() {
  bl::BlAutoLocker guard(&_mtx);
  while (_count != 0) _cv.Wait(&_mtx);
}

bool DedupHashSemaphore::Try() {
  bl::BlAutoLocker guard(&_mtx);
  return _count == 0;
}

void DedupChunkHasher::CalcHash(DedupChunk* chunk) {
  DedupIoPerfGuard perf(DEDUP_PERF_UTIL_HASHONE);
  chunk->CalcFp();
  _semp.Add(-1);
  // From here on neither this hasher nor the chunk may be touched: their
  // owner may have returned already.
}

DedupHashInstance& DedupHashInstance::Instance() {
  // Deliberately leaked: workers may still be running when static
  // destructors run at exit, so the pool must outlive them.
  static DedupHashInstance* instance =
      new DedupHashInstance(ThreadCount(BsSysinfo::GetCpus()));
  return *instance;
}

uint32_t DedupHashInstance::ThreadCount(int32_t cpus) {
  int32_t n = std::min<int32_t>(std::max<int32_t>(cpus, 0), 64) / 2;
  return n <= 3 ? 4u : static_cast<uint32_t>(n);
}

DedupHashInstance::DedupHashInstance(uint32_t threads) : _queues(kQueueSize) {
  std::printf("hash thread num is %u\n", threads);
  std::fflush(stdout);
  _threads.reserve(threads);
  for (uint32_t i = 0; i < threads; ++i) {
    _threads.emplace_back(&DedupHashInstance::AsyncHash, &_queues);
  }
}

DedupHashInstance::~DedupHashInstance() {
  _queues.Close(BsStatusIOF);
  for (std::thread& t : _threads) t.join();
}

void DedupHashInstance::AsyncHash(UnitQueue* queue) {
  for (;;) {
    DedupHashUnit unit;
    if (queue->Get(unit).Failure()) return;
    unit.hasher->CalcHash(unit.chunk);
  }
}

BsStatus DedupHashInstance::CalcFp(DedupChunks& chunks) {
  if (chunks.empty()) return BsStatusOk;
  DedupChunkHasher hasher(static_cast<int32_t>(chunks.size()));
  for (DedupChunk* chunk : chunks) {
    DedupHashUnit unit;
    unit.hasher = &hasher;
    unit.chunk = chunk;
    // A closed queue (only while a pool is torn down) refuses the unit;
    // hash it here, or nobody would count it down.
    if (_queues.Put(unit).Failure()) hasher.CalcHash(chunk);
  }
  while (!hasher.Semaphore().Try()) {
    DedupHashUnit unit;
    if (_queues.TryGet(unit).Failure()) {
      hasher.Semaphore().Wait();
      break;
    }
    unit.hasher->CalcHash(unit.chunk);
  }
  return BsStatusOk;
}

}  // namespace bs
