// BlThread is an abstract worker thread: a subclass supplies Run(), and
// StartThread() runs it on a new POSIX thread.
//
// A subclass must make Run() return and join the thread before its own
// members are destroyed: the base destructor joins only after the subclass
// part is gone.
//
// Thread-safety: the object's operations are not locked. Start, stop and join
// one object from one controlling thread. StopThread() only raises a flag,
// which the thread itself may poll through CheckStop() at any time.
#ifndef TREMLOW_PLATFORM_SYNC_BL_THREAD_H_
#define TREMLOW_PLATFORM_SYNC_BL_THREAD_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace bl {

typedef pthread_t THREAD_T;

class BlThread {
 public:
  BlThread();
  // Joins a thread that is still recorded; never waits on a detached one.
  virtual ~BlThread();

  BlThread(const BlThread&) = delete;
  BlThread& operator=(const BlThread&) = delete;

  // The thread's body.
  virtual bool Run() = 0;
  // Sets the stop flag and nothing else.
  virtual void StopThread();

  // Starts a joinable thread that calls Run(). Refuses (false) while an
  // earlier thread of this object is still recorded and not detached, so
  // that no thread is ever forgotten unjoined.
  bool StartThread();
  // No thread → true. Waits for the thread and stores its exit value.
  bool JoinThread();
  // Waits at most sec seconds plus msec milliseconds; on time-out the id
  // stays so that a later JoinThread() waits for the same thread.
  bool TimedJoinThread(unsigned int sec, unsigned int msec);
  // No thread → false; otherwise detaches it and forgets its id.
  bool DetachThread();
  // No thread → false; detaches the thread but keeps its id recorded.
  bool CancelThread();

  // Pins the calling thread (not this object's thread) to cpunum;
  // out-of-range numbers give an empty set, which the system refuses.
  static bool BindCpu(int cpunum);
  static int64_t GetCurrentID();

  bool CheckStop() const { return _stop_flag.load(); }
  bool IsRunning() const { return _has_thread; }

 private:
  static void* StartRoutine(void* arg);

  int64_t _retval;
  bool _joinable;
  std::atomic<bool> _stop_flag;  // set by the controller, read by the thread
  THREAD_T _thread;
  // pthread_t has no portable "none" value; these carry what 0 means for it.
  bool _has_thread;
  bool _detached;
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_SYNC_BL_THREAD_H_
