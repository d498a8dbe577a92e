// BlCondVar is a condition variable that waits on a BlMutex. Deadlines are
// read on the monotonic clock (BlTime::MONOTONIC microseconds), so setting
// the wall clock neither stretches nor cuts a wait.
//
// Every wait may also return without a signal: callers wait in a loop on
// their own condition, under the mutex.
//
// Thread-safety: any thread may signal; a waiter holds the mutex it passes.
// The object must outlive every user.
#ifndef TREMLOW_PLATFORM_SYNC_BL_COND_VAR_H_
#define TREMLOW_PLATFORM_SYNC_BL_COND_VAR_H_

#include <pthread.h>

#include <cstdint>

#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_thread_annotations.h"

namespace bl {

class BlCondVar {
 public:
  // On failure writes "BlCondVar:cannot create condition variable" to
  // standard output; waits then only release the mutex for a moment.
  BlCondVar();
  ~BlCondVar();

  BlCondVar(const BlCondVar&) = delete;
  BlCondVar& operator=(const BlCondVar&) = delete;

  // Releases mu while waiting and holds it again on return.
  void Wait(BlMutex* mu) REQUIRES(mu);
  // As Wait, until deadline_us at the latest; false once it has passed.
  bool WaitUntil(BlMutex* mu, int64_t deadline_us) REQUIRES(mu);

  void Signal();
  void SignalAll();

 private:
  pthread_cond_t _cond;
  bool _valid;
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_SYNC_BL_COND_VAR_H_
