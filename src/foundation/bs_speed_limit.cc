#include "foundation/bs_speed_limit.h"

#include <chrono>
#include <thread>

#include "platform/sync/bl_auto_locker.h"

namespace bs {

int64_t BsSpeedMonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void BsSpeedSleepMs(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

BsSpeedLimit::BsSpeedLimit(BsSpeedLimit* parent, BsSpeedClock clock,
                           BsSpeedSleep sleep)
    : _token_time(clock()),
      _speed_limit(0),
      _cur_speed_process(0),
      _parent(parent),
      _clock(clock),
      _sleep(sleep) {}

void BsSpeedLimit::SetSpeed(int64_t speed) {
  bl::BlAutoLocker guard(&_lock);
  _speed_limit = speed;
}

void BsSpeedLimit::Apply(int64_t size) {
  for (;;) {
    int64_t rest;
    {
      bl::BlAutoLocker guard(&_lock);
      rest = _Charge(size);
    }
    if (rest == 0) break;
    _sleep(rest);  // never with the lock held
  }
  if (_parent != nullptr) _parent->Apply(size);
}

int64_t BsSpeedLimit::_Charge(int64_t size) {
  if (_speed_limit == 0) return 0;
  int64_t now = _clock();
  int64_t elapsed = now - _token_time;
  // At exactly 1000 ms the old window still holds.
  if (elapsed > 1000 || elapsed < 0) {
    _token_time = now;
    _cur_speed_process = size;
    return 0;
  }
  if (_cur_speed_process < _speed_limit) {
    _cur_speed_process += size;
    return 0;
  }
  // Sleep at least 1 ms: at exactly 1000 ms the rest is 0 and a zero sleep
  // would spin until the clock moves on.
  int64_t rest = 1000 - elapsed;
  return rest < 1 ? 1 : rest;
}

}  // namespace bs
