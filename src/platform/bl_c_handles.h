// Owners of C library handles: a descriptor, a stdio stream, a getifaddrs
// list and a getaddrinfo list, released on scope exit.
//
// Thread-safety: plain owners; one thread each.
#ifndef TREMLOW_PLATFORM_BL_C_HANDLES_H_
#define TREMLOW_PLATFORM_BL_C_HANDLES_H_

#include <ifaddrs.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace bl {

// Owns one file descriptor; -1 owns none.
class BlScopedFd {
 public:
  explicit BlScopedFd(int fd = -1) : fd_(fd) {}
  ~BlScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  BlScopedFd(const BlScopedFd&) = delete;
  BlScopedFd& operator=(const BlScopedFd&) = delete;
  BlScopedFd& operator=(BlScopedFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct BlFileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using BlFilePtr = std::unique_ptr<FILE, BlFileCloser>;

struct BlIfAddrsFree {
  void operator()(ifaddrs* a) const { freeifaddrs(a); }
};
using BlIfAddrsPtr = std::unique_ptr<ifaddrs, BlIfAddrsFree>;

struct BlAddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using BlAddrInfoPtr = std::unique_ptr<addrinfo, BlAddrInfoFree>;

}  // namespace bl

#endif  // TREMLOW_PLATFORM_BL_C_HANDLES_H_
