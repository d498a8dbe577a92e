#include "foundation/bs_write_behind.h"

#include <fcntl.h>

namespace bs {

constexpr int64_t WriteBehind::kStep;

void WriteBehind::Wrote(int fd, size_t len) {
  if (!_enabled) return;
  _pending += static_cast<int64_t>(len);
  if (_pending < kStep) return;
  _pending = 0;
  // Starts write-back of whatever is dirty and waits for none of it.
  (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace bs
