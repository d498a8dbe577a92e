// BlAutoLocker holds a BlMutex for the life of a scope.
//
// Thread-safety: one object belongs to the one thread that built it.
#ifndef TREMLOW_PLATFORM_BL_AUTO_LOCKER_H_
#define TREMLOW_PLATFORM_BL_AUTO_LOCKER_H_

#include "platform/bl_mutex.h"

namespace bl {

class BlAutoLocker {
 public:
  explicit BlAutoLocker(BlMutex* lock) : _lock(lock) {
    if (_lock != nullptr) _lock->Lock();
  }
  ~BlAutoLocker() {
    if (_lock != nullptr) _lock->Unlock();
  }

  BlAutoLocker(const BlAutoLocker&) = delete;
  BlAutoLocker& operator=(const BlAutoLocker&) = delete;

 private:
  BlMutex* _lock;  // not owned
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_BL_AUTO_LOCKER_H_
