#include "foundation/bs_sysinfo.h"

#include <unistd.h>

namespace bs {

int32_t BsSysinfo::GetCpus() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int32_t>(n) : 1;
}

int32_t BsSysinfo::PageSize() {
  long n = sysconf(_SC_PAGESIZE);
  return n > 0 ? static_cast<int32_t>(n) : 4096;
}

}  // namespace bs
