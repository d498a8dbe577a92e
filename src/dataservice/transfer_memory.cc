#include "dataservice/transfer_memory.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "platform/sync/bl_auto_locker.h"

namespace fs {

namespace {
constexpr int64_t kNoWant = std::numeric_limits<int64_t>::max();
}  // namespace

constexpr int64_t CallMemory::kCallShare;

TransferMemory& TransferMemory::Instance() {
  // Never destroyed: calls may still run while the process exits.
  static TransferMemory* pool = new TransferMemory(DefaultLimit());
  return *pool;
}

int64_t TransferMemory::DefaultLimit() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  int64_t total = pages > 0 && page_size > 0 ? static_cast<int64_t>(pages) * page_size : 0;
  return std::min<int64_t>(std::max<int64_t>(total / 8, 128ll << 20), 1ll << 30);
}

TransferMemory::TransferMemory(int64_t limit) : _limit(limit), _want(kNoWant) {}

void TransferMemory::SetLimit(int64_t limit) {
  bl::BlAutoLocker lock(&_mu);
  _limit = limit;
  _wakeWaiters();
}

int64_t TransferMemory::limit() {
  bl::BlAutoLocker lock(&_mu);
  return _limit;
}

int64_t TransferMemory::used() {
  bl::BlAutoLocker lock(&_mu);
  return _used;
}

void TransferMemory::_wakeWaiters() {
  // Written so that kNoWant cannot overflow: nobody registered, no wake.
  if (_waiters == 0 || _limit - _used < _want) return;
  // Every waiter wakes and either goes on or registers its request again.
  _want = kNoWant;
  _room.SignalAll();
}

CallMemory::CallMemory(int64_t share, TransferMemory* pool) : _pool(pool), _share(share) {}

CallMemory::~CallMemory() {
  bl::BlAutoLocker lock(&_pool->_mu);
  _pool->_used -= _held;
  _held = 0;
  _pool->_wakeWaiters();
}

bool CallMemory::Acquire(int64_t bytes) {
  bl::BlAutoLocker lock(&_pool->_mu);
  for (;;) {
    if (_closed) return false;
    // A call that holds nothing always gets its request: it never waits
    // for what other calls hold.
    if (_held == 0) break;
    if (_held + bytes > _share) {
      // Woken for a run, not for every send: at half the share, or lower
      // when the request needs more room than that.
      int64_t wake_at = std::max<int64_t>(0, std::min(_share - bytes, _share / 2));
      _wake_at = std::max(_wake_at, wake_at);
      ++_share_waiters;
      _own.Wait(&_pool->_mu);
      --_share_waiters;
      continue;
    }
    if (_pool->_used + bytes > _pool->_limit) {
      _pool->_want = std::min(_pool->_want, bytes);
      ++_pool->_waiters;
      ++_pool_waiters;
      _pool->_room.Wait(&_pool->_mu);
      --_pool_waiters;
      --_pool->_waiters;
      continue;
    }
    break;
  }
  _held += bytes;
  _pool->_used += bytes;
  return true;
}

void CallMemory::Release(int64_t bytes) {
  bl::BlAutoLocker lock(&_pool->_mu);
  bytes = std::min(bytes, _held);
  _held -= bytes;
  _pool->_used -= bytes;
  if (_share_waiters > 0 && _held <= _wake_at) {
    _wake_at = -1;  // the woken register again if they still cannot go on
    _own.SignalAll();
  }
  if (_held == 0 && _pool_waiters > 0) {
    // Holding nothing, this call's waiter is granted whatever the pool
    // holds; the room rule alone would leave it asleep.
    _pool->_room.SignalAll();
  } else {
    _pool->_wakeWaiters();
  }
}

void CallMemory::Close() {
  bl::BlAutoLocker lock(&_pool->_mu);
  _closed = true;
  if (_share_waiters > 0) _own.SignalAll();
  if (_pool_waiters > 0) _pool->_room.SignalAll();
}

int64_t CallMemory::held() {
  bl::BlAutoLocker lock(&_pool->_mu);
  return _held;
}

int CallMemory::waiters() {
  bl::BlAutoLocker lock(&_pool->_mu);
  return _share_waiters + _pool_waiters;
}

}  // namespace fs
