// BsChannelQueue<T> is a bounded blocking queue between threads that also
// carries a close status telling every waiting or later caller why the
// channel ended. A producer waits only while more than the capacity is
// queued. The first failing Close wins; after a close with BsStatusIOF
// consumers drain what is queued, after any other status they get it at once.
//
// Thread-safe: any number of producers and consumers. The owner must make
// sure no thread is inside an operation when the queue is destroyed.
#ifndef TREMLOW_FOUNDATION_BS_CHANNEL_QUEUE_H_
#define TREMLOW_FOUNDATION_BS_CHANNEL_QUEUE_H_

#include <cstddef>
#include <deque>
#include <queue>

#include "foundation/bs_error_code.h"
#include "foundation/bs_status.h"
#include "platform/sync/bl_auto_locker.h"
#include "platform/sync/bl_cond_var.h"
#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_thread_annotations.h"

namespace bs {

template <typename T>
class BsChannelQueue {
 public:
  typedef void (*ReleaseFunc)(T&);

  explicit BsChannelQueue(size_t max_size)
      : _max_size(max_size), _release_func(nullptr) {}

  BsChannelQueue(const BsChannelQueue&) = delete;
  BsChannelQueue& operator=(const BsChannelQueue&) = delete;

  // Items still queued at destruction are handed to `func`, oldest first.
  // Set it before any other thread uses the queue.
  void SetReleaseFunc(ReleaseFunc func) EXCLUDES(_lock) {
    bl::BlAutoLocker guard(&_lock);
    _release_func = func;
  }

  BsStatus Put(const T& item) EXCLUDES(_lock) {
    bl::BlAutoLocker guard(&_lock);
    for (;;) {
      if (Closed()) return _s;
      if (_buf_queue.size() <= _max_size) break;
      _cv.Wait(&_lock);
    }
    _buf_queue.push(item);
    _cv.SignalAll();
    return BsStatusOk;
  }

  BsStatus Get(T& item) EXCLUDES(_lock) {
    bl::BlAutoLocker guard(&_lock);
    for (;;) {
      // Checked after every wake-up: a failing close cuts consumers off
      // even while items are queued; only end of data lets them drain.
      if (Closed() && _s != BsStatusIOF) return _s;
      if (!_buf_queue.empty()) break;
      if (Closed()) return _s;
      _cv.Wait(&_lock);
    }
    item = _buf_queue.front();
    _buf_queue.pop();
    _cv.SignalAll();
    return BsStatusOk;
  }

  // Never waits and ignores the close status.
  BsStatus TryGet(T& item) EXCLUDES(_lock) {
    bl::BlAutoLocker guard(&_lock);
    if (_buf_queue.empty()) return BsStatus(BS_ERROR_ENOENT);
    item = _buf_queue.front();
    _buf_queue.pop();
    _cv.SignalAll();
    return BsStatusOk;
  }

  // A success status changes only the text and leaves the channel open.
  void Close(const BsStatus& status) EXCLUDES(_lock) {
    bl::BlAutoLocker guard(&_lock);
    if (_s.Ok()) _s = status;
    _cv.SignalAll();
  }

  // Number of items queued at the moment of the call.
  size_t Count() const EXCLUDES(_lock) {
    bl::BlAutoLocker guard(&_lock);
    return _buf_queue.size();
  }

  // No other thread is inside an operation any more (see above), so the
  // release needs no lock; the analysis cannot know that.
  ~BsChannelQueue() NO_THREAD_SAFETY_ANALYSIS {
    if (_release_func == nullptr) return;
    while (!_buf_queue.empty()) {
      T item = _buf_queue.front();
      _buf_queue.pop();
      _release_func(item);
    }
  }

 private:
  bool Closed() const REQUIRES(_lock) { return _s.Failure(); }

  mutable bl::BlMutex _lock;
  const size_t _max_size;
  std::queue<T, std::deque<T>> _buf_queue GUARDED_BY(_lock);
  bl::BlCondVar _cv;
  BsStatus _s GUARDED_BY(_lock);
  ReleaseFunc _release_func GUARDED_BY(_lock);
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_CHANNEL_QUEUE_H_
