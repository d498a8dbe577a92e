#include "dataservice/transfer_memory.h"

#include <unistd.h>

#include <algorithm>

#include "platform/bl_auto_locker.h"

namespace fs {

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

TransferMemory::TransferMemory(int64_t limit) : _limit(limit) {}

void TransferMemory::SetLimit(int64_t limit) {
  bl::BlAutoLocker lock(&_mu);
  _limit = limit;
  _freed.SignalAll();
}

int64_t TransferMemory::limit() {
  bl::BlAutoLocker lock(&_mu);
  return _limit;
}

int64_t TransferMemory::used() {
  bl::BlAutoLocker lock(&_mu);
  return _used;
}

CallMemory::CallMemory(int64_t share, TransferMemory* pool) : _pool(pool), _share(share) {}

CallMemory::~CallMemory() {
  bl::BlAutoLocker lock(&_pool->_mu);
  _pool->_used -= _held;
  _held = 0;
  _pool->_freed.SignalAll();
}

bool CallMemory::Acquire(int64_t bytes) {
  bl::BlAutoLocker lock(&_pool->_mu);
  for (;;) {
    if (_closed) return false;
    // A call that holds nothing always gets its request: it never waits
    // for what other calls hold.
    if (_held == 0 ||
        (_held + bytes <= _share && _pool->_used + bytes <= _pool->_limit)) {
      _held += bytes;
      _pool->_used += bytes;
      return true;
    }
    _pool->_freed.Wait(&_pool->_mu);
  }
}

void CallMemory::Release(int64_t bytes) {
  bl::BlAutoLocker lock(&_pool->_mu);
  bytes = std::min(bytes, _held);
  _held -= bytes;
  _pool->_used -= bytes;
  _pool->_freed.SignalAll();
}

void CallMemory::Close() {
  bl::BlAutoLocker lock(&_pool->_mu);
  _closed = true;
  _pool->_freed.SignalAll();
}

int64_t CallMemory::held() {
  bl::BlAutoLocker lock(&_pool->_mu);
  return _held;
}

}  // namespace fs
