// WriteBehind starts the kernel's write-back of a file while it is still
// being written, for writers that sync it on close anyway: the close then
// waits for the last few MiB only, not for everything written, and the
// disk works while the data still streams in.
//
// Not thread-safe; one per writer. A hint only: whether the write-back
// succeeded is for the final sync to say.
#ifndef TREMLOW_FOUNDATION_BS_WRITE_BEHIND_H_
#define TREMLOW_FOUNDATION_BS_WRITE_BEHIND_H_

#include <cstddef>
#include <cstdint>

namespace bs {

class WriteBehind {
 public:
  // Bytes written between two starts of write-back.
  static constexpr int64_t kStep = 8ll << 20;

  explicit WriteBehind(bool enabled) : _enabled(enabled) {}

  // `len` more bytes reached the kernel through `fd`.
  void Wrote(int fd, size_t len);

 private:
  const bool _enabled;
  int64_t _pending = 0;  // written since write-back last started
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_WRITE_BEHIND_H_
