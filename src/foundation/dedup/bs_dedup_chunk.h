// DedupChunk is one slice of a file or device: a zero-filled buffer of the
// slice size, the range of its bytes that are valid, and its fingerprint.
// A chunk carries no lock; it belongs to one thread at a time and is handed
// between threads through queues (also its const accessors, which may zero
// a fresh buffer). The offset contracts of the operations (ranges inside
// the slice) are the caller's and are not checked.
#ifndef TREMLOW_FOUNDATION_DEDUP_BS_DEDUP_CHUNK_H_
#define TREMLOW_FOUNDATION_DEDUP_BS_DEDUP_CHUNK_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/dedup/bs_fingerprint.h"

namespace bs {

class DedupChunk {
 public:
  // A new chunk for the slice that holds `off`; the caller owns it. A
  // slice size of 0 describes no slice and gives a null pointer.
  static DedupChunk* MallocChunk(uint32_t slice_size, int64_t off);
  // Destroys a chunk; null is ignored.
  static void FreeChunk(DedupChunk* chunk);

  DedupChunk(int64_t assign_off, uint32_t slice_size);
  ~DedupChunk() = default;

  DedupChunk(const DedupChunk&) = delete;
  DedupChunk& operator=(const DedupChunk&) = delete;

  // Copies `len` bytes to file offset `off` and widens the valid range to
  // cover them.
  bool Put(const void* src, int64_t off, uint32_t len);
  // Where the bytes of file offset `off` go, for a caller that writes them
  // there itself (a read straight into the chunk) and then calls Commit.
  // Bytes written there stay invalid, and may be zeroed, until committed.
  char* WriteBuffer(int64_t off) { return _buf.get() + (off - _assign_off); }
  // Makes `len` bytes at `off`, written through WriteBuffer, valid: Put
  // without the copy, bytes outside them zero as after Put.
  bool Commit(int64_t off, uint32_t len);
  // Fills the slice from its start out of `src` (whose first byte is the
  // slice start) without overwriting the bytes already valid.
  bool PutOld(const void* src, uint32_t len);
  // Copies valid bytes from file offset `off`; false when `off` lies before
  // the valid range.
  bool Get(void* dst, int64_t off, uint32_t len, uint32_t* count) const;
  // Fingerprints the first CurLength() bytes of the buffer.
  void CalcFp();
  void SetFp(const FingerPrint& fp) { _fp = fp; }
  // Ends the valid range at `off`, zeroing what it cuts off.
  bool Truncate(int64_t off);
  // Widens the valid range down to the slice start.
  void Assign();

  int64_t CurOffet() const { return _cur_off; }
  uint32_t CurLength() const { return _data_size; }
  uint32_t ChunkSize() const { return _slice_size; }
  int64_t AssignOff() const { return _assign_off; }
  const FingerPrint& Fp() const { return _fp; }
  char* Data() {
    ZeroIfFresh();
    return _buf.get();
  }
  const char* Data() const {
    ZeroIfFresh();
    return _buf.get();
  }
  bool IsEmpty() const { return _data_size == 0; }
  bool IsAssign() const { return _cur_off == _assign_off; }
  bool IsFull() const { return IsAssign() && _data_size == _slice_size; }

 private:
  // A fresh buffer is zeroed on first use, and the first Put zeroes only
  // the bytes it does not write: a full slice is then never zeroed at all.
  void ZeroIfFresh() const {
    if (_fresh) ZeroAll();
  }
  void ZeroAll() const;

  int64_t _assign_off;
  int64_t _cur_off;
  uint32_t _slice_size;
  uint32_t _data_size;
  FingerPrint _fp;
  std::unique_ptr<char[]> _buf;
  mutable bool _fresh;  // no byte of _buf has been written or zeroed yet
};

// A batch of chunks; the vector owns what it points to until freed.
typedef std::vector<DedupChunk*> DedupChunks;

// Frees every chunk of the batch and empties it.
void SafeFreeChunks(DedupChunks& chunks);

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_DEDUP_BS_DEDUP_CHUNK_H_
