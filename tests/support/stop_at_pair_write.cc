// Preloaded into a program (LD_PRELOAD), stops the whole program with
// SIGSTOP just before its first write to the first end of its first socket
// pair, which it makes once let go on (SIGCONT). Where a program's one
// socket pair carries a client's first message, the stop comes after the
// client began its connection and before the other end could read a byte:
// a pause there is one that neither end can see coming. Built without the
// sanitizers: their runtime comes first in the list it is preloaded with,
// and this library must not need it.
#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> first_end{-1};
std::atomic<bool> stopped{false};

void StopAtFirstWrite(int fd) {
  if (fd >= 0 && fd == first_end.load() && !stopped.exchange(true)) raise(SIGSTOP);
}

}  // namespace

extern "C" int socketpair(int domain, int type, int protocol, int fds[2]) noexcept {
  using Call = int (*)(int, int, int, int*);
  static const Call next = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "socketpair"));
  const int rc = next(domain, type, protocol, fds);
  int none = -1;
  if (rc == 0) first_end.compare_exchange_strong(none, fds[0]);
  return rc;
}

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  using Call = ssize_t (*)(int, const void*, size_t);
  static const Call next = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "write"));
  StopAtFirstWrite(fd);
  return next(fd, buf, count);
}

extern "C" ssize_t send(int fd, const void* buf, size_t count, int flags) {
  using Call = ssize_t (*)(int, const void*, size_t, int);
  static const Call next = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "send"));
  StopAtFirstWrite(fd);
  return next(fd, buf, count, flags);
}
