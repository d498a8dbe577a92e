// BlMutex is a plain, non-recursive mutex: the thread that holds it must not
// lock it again. It is a capability for clang's -Wthread-safety, so members
// marked GUARDED_BY(mutex) are checked at compile time.
//
// Lock() can only fail on a mutex that could not be created; it is therefore
// a try-acquire for the analysis: code that calls Lock() itself must look at
// the result (or hold the mutex through BlAutoLocker).
//
// Thread-safety: Lock/TryLock/Unlock may be called from any thread; the object
// itself must outlive every user.
#ifndef TREMLOW_PLATFORM_SYNC_BL_MUTEX_H_
#define TREMLOW_PLATFORM_SYNC_BL_MUTEX_H_

#include <pthread.h>

#include "platform/sync/bl_thread_annotations.h"

namespace bl {

typedef pthread_mutex_t MUTEX_T;

class CAPABILITY("mutex") BlMutex {
 public:
  // On failure writes "BlMutex:cannot create mutex" to standard output; the
  // object is then unusable and every call on it returns false.
  BlMutex();
  ~BlMutex();

  BlMutex(const BlMutex&) = delete;
  BlMutex& operator=(const BlMutex&) = delete;

  // Each returns true when the underlying call succeeded.
  bool Lock() TRY_ACQUIRE(true);
  bool TryLock() TRY_ACQUIRE(true);  // never waits
  bool Unlock() RELEASE();

  MUTEX_T* GetRawObject() { return &_mutex; }

 private:
  MUTEX_T _mutex;
  bool _valid;
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_SYNC_BL_MUTEX_H_
