#include "platform/sync/bl_thread.h"

namespace bl {

BlThread::BlThread()
    : _retval(0),
      _joinable(true),
      _stop_flag(false),
      _thread(),
      _has_thread(false),
      _detached(false) {}

BlThread::~BlThread() {
  // A detached thread cannot be joined; waiting on its id would be undefined.
  if (_has_thread && !_detached) JoinThread();
}

void BlThread::StopThread() { _stop_flag = true; }

void* BlThread::StartRoutine(void* arg) {
  static_cast<BlThread*>(arg)->Run();
  return nullptr;
}

}  // namespace bl
