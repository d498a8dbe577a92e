// BlSingleton<T> is the base of a process-wide service. Instance() builds the
// one T of the process on first use and keeps it until exit; it never calls
// Init(): the owner of the service calls Init() once after taking it and
// UnInit() when it stops it.
//
// Thread-safety: Instance() may be called from any thread at any time; the
// construction runs once behind the language's static-initialisation guard.
// Init/UnInit have whatever contract T gives them.
#ifndef TREMLOW_PLATFORM_BL_SINGLETON_H_
#define TREMLOW_PLATFORM_BL_SINGLETON_H_

namespace bl {

template <typename T>
class BlSingleton {
 public:
  virtual bool Init(void* arg) = 0;
  virtual bool UnInit(void* arg) = 0;

  static T& Instance() {
    static T instance;
    return instance;
  }

  BlSingleton(const BlSingleton&) = delete;
  BlSingleton& operator=(const BlSingleton&) = delete;

 protected:
  BlSingleton() = default;
  // Not virtual: an instance is only ever destroyed as its most derived type.
  ~BlSingleton() = default;
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_BL_SINGLETON_H_
