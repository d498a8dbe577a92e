// BsSpeedLimit is a byte-rate limiter over fixed one-second windows: a
// window admits calls until its limit is reached, and a caller that finds
// it full sleeps until the window has run out. A limiter may have a parent
// (not owned, kept alive by the caller) that is charged after it.
//
// Thread-safe: Apply and SetSpeed run under the limiter's mutex, which is
// released while sleeping and before the parent is charged, so no two
// limiters' locks are ever held together.
#ifndef TREMLOW_FOUNDATION_BS_SPEED_LIMIT_H_
#define TREMLOW_FOUNDATION_BS_SPEED_LIMIT_H_

#include <cstdint>

#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_thread_annotations.h"

namespace bs {

// Millisecond clock and sleep used by the limiter and the meters; tests
// pass their own.
typedef int64_t (*BsSpeedClock)();
typedef void (*BsSpeedSleep)(int64_t ms);

// Milliseconds of the monotonic clock: windows do not move when the wall
// clock is set.
int64_t BsSpeedMonotonicMs();
void BsSpeedSleepMs(int64_t ms);

class BsSpeedLimit {
 public:
  explicit BsSpeedLimit(BsSpeedLimit* parent,
                        BsSpeedClock clock = BsSpeedMonotonicMs,
                        BsSpeedSleep sleep = BsSpeedSleepMs);
  ~BsSpeedLimit() = default;

  BsSpeedLimit(const BsSpeedLimit&) = delete;
  BsSpeedLimit& operator=(const BsSpeedLimit&) = delete;

  // Bytes per second; 0 switches limiting off. Keeps the current window.
  void SetSpeed(int64_t speed) EXCLUDES(_lock);

  // Charges `size` bytes, sleeping first while the current window is full,
  // then charges the parent.
  void Apply(int64_t size) EXCLUDES(_lock);

 private:
  // Charges `size` to this limiter's window when it has room and returns
  // 0; otherwise the milliseconds to sleep before the next try.
  int64_t _Charge(int64_t size) REQUIRES(_lock);

  int64_t _token_time GUARDED_BY(_lock);         // start of the window, ms
  int64_t _speed_limit GUARDED_BY(_lock);        // bytes per window; 0 = off
  int64_t _cur_speed_process GUARDED_BY(_lock);  // bytes charged in it
  BsSpeedLimit* _parent;
  BsSpeedClock _clock;
  BsSpeedSleep _sleep;
  bl::BlMutex _lock;
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_SPEED_LIMIT_H_
