// BlMutex is a plain, non-recursive mutex: the thread that holds it must not
// lock it again.
//
// Thread-safety: Lock/TryLock/Unlock may be called from any thread; the object
// itself must outlive every user.
#ifndef TREMLOW_PLATFORM_BL_MUTEX_H_
#define TREMLOW_PLATFORM_BL_MUTEX_H_

#include <pthread.h>

namespace bl {

typedef pthread_mutex_t MUTEX_T;

class BlMutex {
 public:
  // On failure writes "BlMutex:cannot create mutex" to standard output; the
  // object is then unusable and every call on it returns false.
  BlMutex();
  ~BlMutex();

  BlMutex(const BlMutex&) = delete;
  BlMutex& operator=(const BlMutex&) = delete;

  // Each returns true when the underlying call succeeded.
  bool Lock();
  bool TryLock();  // never waits
  bool Unlock();

  MUTEX_T* GetRawObject() { return &_mutex; }

 private:
  MUTEX_T _mutex;
  bool _valid;
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_BL_MUTEX_H_
