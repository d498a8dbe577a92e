// Preloaded into a program (LD_PRELOAD), stops the whole program with
// SIGSTOP just before its first socketpair(2), which it makes once let go
// on (SIGCONT). A test may so change what a program runs under, such as its
// CPU bound, exactly where the one piece of work that makes socket pairs
// begins. Built without the sanitizers: their runtime comes first in the
// list it is preloaded with, and this library must not need it.
#include <dlfcn.h>
#include <signal.h>

#include <atomic>

extern "C" int socketpair(int domain, int type, int protocol, int fds[2]) noexcept {
  using Call = int (*)(int, int, int, int*);
  static const Call next = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "socketpair"));
  static std::atomic<bool> stopped{false};
  if (!stopped.exchange(true)) raise(SIGSTOP);
  return next(domain, type, protocol, fds);
}
