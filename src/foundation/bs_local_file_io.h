// Descriptor helpers shared by the positional streams. Stateless.
#ifndef TREMLOW_FOUNDATION_BS_LOCAL_FILE_IO_H_
#define TREMLOW_FOUNDATION_BS_LOCAL_FILE_IO_H_

#include <cstddef>
#include <cstdint>

#include "foundation/bs_status.h"

namespace bs {

// Writes all `len` bytes at `offset`, resuming after short writes and
// interruptions, so a full device reports its errno instead of a short count.
BsStatus LocalPwriteAll(int fd, const char* buf, size_t len, int64_t offset);

// Reads `len` bytes at `offset` into `buf`, resuming after short reads (a
// network or FUSE file system may answer any read short) and interruptions;
// `*out_len` is short only where the file ends.
BsStatus LocalPreadAll(int fd, char* buf, size_t len, int64_t offset,
                       size_t* out_len);

// fsync with the "flush failed" text of the positional streams.
BsStatus LocalFsync(int fd);

// Closes `fd` (when it is not -1), reporting a failing close.
BsStatus LocalClose(int fd);

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_LOCAL_FILE_IO_H_
