// BlSingleton<T> is the base of a process-wide service. Instance() builds the
// one T of the process on first use; it never calls Init(): the owner of the
// service calls Init() once after taking it and UnInit() when it stops it.
//
// The instance is never destroyed. Services own threads (log retention, the
// gRPC server, callers that log) that may still run while the process exits;
// destroying the object under them would join a sleeping thread or hand a
// running one freed memory. Everything they write is flushed as it goes.
//
// Thread-safety: Instance() may be called from any thread at any time; the
// construction runs once behind the language's static-initialisation guard.
// Init/UnInit have whatever contract T gives them.
#ifndef TREMLOW_PLATFORM_SYNC_BL_SINGLETON_H_
#define TREMLOW_PLATFORM_SYNC_BL_SINGLETON_H_

namespace bl {

template <typename T>
class BlSingleton {
 public:
  virtual bool Init(void* arg) = 0;
  virtual bool UnInit(void* arg) = 0;

  static T& Instance() {
    static T* instance = new T();
    return *instance;
  }

  BlSingleton(const BlSingleton&) = delete;
  BlSingleton& operator=(const BlSingleton&) = delete;

 protected:
  BlSingleton() = default;
  // Not virtual: an instance is only ever destroyed as its most derived type.
  ~BlSingleton() = default;
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_SYNC_BL_SINGLETON_H_
