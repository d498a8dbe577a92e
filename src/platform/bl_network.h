// BlNetwork wraps one stream socket: TCP over IPv4 or IPv6, or a local
// (unix-domain) socket named by a path.
//
// Thread-safety: the static helpers keep no state; any thread may call them.
#ifndef TREMLOW_PLATFORM_BL_NETWORK_H_
#define TREMLOW_PLATFORM_BL_NETWORK_H_

#include <string>

namespace bl {

class BlNetwork {
 public:
  // True when ip holds ":" anywhere; nothing else is checked.
  static bool IsIPv6(const std::string& ip);
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_BL_NETWORK_H_
