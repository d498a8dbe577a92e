#include <errno.h>
#include <sched.h>
#include <time.h>

#include <cstdint>
#include <cstdio>

#include "platform/sync/bl_thread.h"

namespace bl {

bool BlThread::StartThread() {
  // A second start would forget the first thread, which then could never be
  // joined. A detached one is gone from our hands anyway.
  if (_has_thread && !_detached) return false;
  // Cleared before the thread exists: a Run() that polls CheckStop() must
  // not see a stop meant for an earlier thread. A failed start keeps it.
  bool was_stopped = _stop_flag.exchange(false);
  THREAD_T tid;
  int rc = pthread_create(&tid, nullptr, &BlThread::StartRoutine, this);
  if (rc != 0) {
    _stop_flag = was_stopped;
    std::printf("errno%d\n", rc);
    std::fflush(stdout);
    return false;
  }
  _thread = tid;
  _has_thread = true;
  _detached = false;
  return true;
}

bool BlThread::JoinThread() {
  if (!_has_thread) return true;
  if (!_joinable || _detached) return false;
  void* ret = nullptr;
  if (pthread_join(_thread, &ret) != 0) return false;
  _retval = static_cast<int64_t>(reinterpret_cast<intptr_t>(ret));
  _has_thread = false;
  return true;
}

bool BlThread::TimedJoinThread(unsigned int sec, unsigned int msec) {
  if (!_has_thread) return true;
  if (_detached) return false;
  struct timespec deadline;
  if (clock_gettime(CLOCK_REALTIME, &deadline) != 0) return false;
  int64_t nsec = static_cast<int64_t>(deadline.tv_nsec) +
                 static_cast<int64_t>(msec % 1000) * 1000000;
  int64_t whole = static_cast<int64_t>(deadline.tv_sec) + sec + msec / 1000 +
                  nsec / 1000000000;
  deadline.tv_sec = static_cast<time_t>(whole);
  deadline.tv_nsec = static_cast<long>(nsec % 1000000000);
  if (pthread_timedjoin_np(_thread, nullptr, &deadline) != 0) return false;
  _has_thread = false;
  return true;
}

bool BlThread::DetachThread() {
  if (!_has_thread) return false;
  if (_detached) {
    // Already detached by CancelThread(): just forget it.
    _has_thread = false;
    _detached = false;
    return true;
  }
  if (pthread_detach(_thread) != 0) return false;
  _has_thread = false;
  return true;
}

bool BlThread::CancelThread() {
  if (!_has_thread) return false;
  if (_detached) return true;
  if (pthread_detach(_thread) != 0) return false;
  _detached = true;
  return true;
}

bool BlThread::BindCpu(int cpunum) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpunum >= 0 && cpunum < CPU_SETSIZE) CPU_SET(cpunum, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

int64_t BlThread::GetCurrentID() {
  return static_cast<int64_t>(pthread_self());
}

}  // namespace bl
