// Owners of C library handles that the platform code reads system sources
// through: a stdio stream, a getifaddrs list and a getaddrinfo list,
// released on scope exit.
//
// Thread-safety: plain owners; one thread each.
#ifndef TREMLOW_PLATFORM_BL_C_HANDLES_H_
#define TREMLOW_PLATFORM_BL_C_HANDLES_H_

#include <ifaddrs.h>
#include <netdb.h>

#include <cstdio>
#include <memory>

namespace bl {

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
