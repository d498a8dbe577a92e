// BlAutoLocker holds a BlMutex for the life of a scope.
//
// The mutex must not be null: the lock analysis has to know which mutex the
// scope holds.
//
// Thread-safety: one object belongs to the one thread that built it.
#ifndef TREMLOW_PLATFORM_SYNC_BL_AUTO_LOCKER_H_
#define TREMLOW_PLATFORM_SYNC_BL_AUTO_LOCKER_H_

#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_thread_annotations.h"

namespace bl {

class SCOPED_CAPABILITY BlAutoLocker {
 public:
  // Lock()'s result is not looked at: it fails only on a mutex that could
  // not be created, which has said so already. Hence no analysis of the
  // bodies; callers see an acquire and a release.
  explicit BlAutoLocker(BlMutex* lock) ACQUIRE(lock) NO_THREAD_SAFETY_ANALYSIS
      : _lock(lock) {
    _lock->Lock();
  }
  ~BlAutoLocker() RELEASE() NO_THREAD_SAFETY_ANALYSIS { _lock->Unlock(); }

  BlAutoLocker(const BlAutoLocker&) = delete;
  BlAutoLocker& operator=(const BlAutoLocker&) = delete;

 private:
  BlMutex* const _lock;  // not owned, never null
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_SYNC_BL_AUTO_LOCKER_H_
