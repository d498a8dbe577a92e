// TransferMemory bounds the bytes that the chunks and slices of transfers
// hold while they wait to be sent: one process-wide pool, and a share per
// call (CallMemory) that a stalled call cannot exceed.
//
// No call waits forever for memory that stalled calls hold: a call that
// holds nothing is always granted one request, even past the pool's limit,
// so the pool's bound is its limit plus one request per call. Past that, a
// call waits only for its own sends (its share) or for calls that move (the
// pool).
//
// Wake-ups are costly here, so waiters are woken only when it helps: a call
// waiting on its own share sleeps on a condition variable of its own until
// its consumer has given back enough for a run (half the share, or what the
// request needs if that is more); calls waiting on the pool are woken only
// when the pool has room for the smallest of their requests again.
//
// Thread-safe: one mutex, the pool's, guards the pool and every call's
// count (a few operations per 512 KiB sent).
#ifndef TREMLOW_DATASERVICE_TRANSFER_MEMORY_H_
#define TREMLOW_DATASERVICE_TRANSFER_MEMORY_H_

#include <cstdint>

#include "platform/sync/bl_cond_var.h"
#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_thread_annotations.h"

namespace fs {

class TransferMemory {
 public:
  // The one pool, its limit at first a share of the machine's memory.
  static TransferMemory& Instance();

  // An eighth of the machine's memory, from 128 MiB to 1 GiB.
  static int64_t DefaultLimit();

  explicit TransferMemory(int64_t limit);
  TransferMemory(const TransferMemory&) = delete;
  TransferMemory& operator=(const TransferMemory&) = delete;

  void SetLimit(int64_t limit) EXCLUDES(_mu);
  int64_t limit() EXCLUDES(_mu);
  int64_t used() EXCLUDES(_mu);

 private:
  friend class CallMemory;

  // Wakes the pool's waiters once the smallest of their requests fits.
  void _wakeWaiters() REQUIRES(_mu);

  bl::BlMutex _mu;      // guards the pool and every call's count
  bl::BlCondVar _room;  // the pool has room again, or a waiter's call closed
  int64_t _limit GUARDED_BY(_mu);
  int64_t _used GUARDED_BY(_mu) = 0;
  // Threads waiting on _room, and the smallest request among those that
  // registered since the last wake (INT64_MAX: none; woken ones re-register).
  int _waiters GUARDED_BY(_mu) = 0;
  int64_t _want GUARDED_BY(_mu);
};

class CallMemory {
 public:
  // The default share of one call.
  static constexpr int64_t kCallShare = 32ll << 20;

  explicit CallMemory(int64_t share = kCallShare, TransferMemory* pool = &TransferMemory::Instance());
  // Returns whatever the call still holds.
  ~CallMemory();
  CallMemory(const CallMemory&) = delete;
  CallMemory& operator=(const CallMemory&) = delete;

  // Blocks until the call may hold `bytes` more; false once closed.
  bool Acquire(int64_t bytes);
  void Release(int64_t bytes);
  // Fails every Acquire from now on, a waiting one too.
  void Close();

  int64_t held();
  // Threads of this call asleep in Acquire; for tests, which must see a
  // waiter asleep before they can say what wakes it.
  int waiters();

 private:
  TransferMemory* const _pool;
  const int64_t _share;
  bl::BlCondVar _own;  // this call's own sends made room in its share
  int64_t _held GUARDED_BY(_pool->_mu) = 0;
  bool _closed GUARDED_BY(_pool->_mu) = false;
  // Threads of this call waiting on _own, and the held count at or below
  // which the most modest of them can go on (-1: none registered).
  int _share_waiters GUARDED_BY(_pool->_mu) = 0;
  int64_t _wake_at GUARDED_BY(_pool->_mu) = -1;
  // Threads of this call waiting on the pool's _room.
  int _pool_waiters GUARDED_BY(_pool->_mu) = 0;
};

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_TRANSFER_MEMORY_H_
