#include "platform/sync/bl_cond_var.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "platform/bl_time.h"

namespace bl {

namespace {

bool InitMonotonic(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
            pthread_cond_init(cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  return ok;
}

// Without a condition variable a wait still lets others take the mutex, so
// the caller's loop goes on instead of hanging. Lock()'s result is not
// looked at: a mutex that cannot be taken has failed its creation already.
void PauseUnlocked(BlMutex* mu) NO_THREAD_SAFETY_ANALYSIS {
  mu->Unlock();
  ::usleep(1000);
  mu->Lock();
}

}  // namespace

BlCondVar::BlCondVar() : _valid(InitMonotonic(&_cond)) {
  if (!_valid) {
    std::printf("BlCondVar:cannot create condition variable\n");
    std::fflush(stdout);
  }
}

BlCondVar::~BlCondVar() {
  if (_valid) pthread_cond_destroy(&_cond);
}

void BlCondVar::Wait(BlMutex* mu) {
  if (!_valid) {
    PauseUnlocked(mu);
    return;
  }
  pthread_cond_wait(&_cond, mu->GetRawObject());
}

bool BlCondVar::WaitUntil(BlMutex* mu, int64_t deadline_us) {
  if (BlTime::Now(BlTime::MONOTONIC).ToMicroSeconds() >= deadline_us) {
    return false;
  }
  if (!_valid) {
    PauseUnlocked(mu);
    return true;
  }
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(deadline_us / 1000000);
  ts.tv_nsec = static_cast<long>(deadline_us % 1000000) * 1000;
  return pthread_cond_timedwait(&_cond, mu->GetRawObject(), &ts) != ETIMEDOUT;
}

void BlCondVar::Signal() {
  if (_valid) pthread_cond_signal(&_cond);
}

void BlCondVar::SignalAll() {
  if (_valid) pthread_cond_broadcast(&_cond);
}

}  // namespace bl
