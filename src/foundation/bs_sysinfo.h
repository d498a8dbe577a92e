// Facts about the host. Stateless; safe from any thread.
#ifndef TREMLOW_FOUNDATION_BS_SYSINFO_H_
#define TREMLOW_FOUNDATION_BS_SYSINFO_H_

#include <cstdint>

namespace bs {

class BsSysinfo {
 public:
  // Online processors, at least 1.
  static int32_t GetCpus();
  // Size of a memory page in bytes.
  static int32_t PageSize();
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_SYSINFO_H_
