#include "foundation/dedup/bs_dedup_chunk.h"

#include <algorithm>
#include <cstring>

#include "foundation/dedup/bs_murmur3.h"

namespace bs {

DedupChunk* DedupChunk::MallocChunk(uint32_t slice_size, int64_t off) {
  if (slice_size == 0) return nullptr;
  int64_t assign_off = off / slice_size * slice_size;
  return new DedupChunk(assign_off, slice_size);
}

void DedupChunk::FreeChunk(DedupChunk* chunk) { delete chunk; }

DedupChunk::DedupChunk(int64_t assign_off, uint32_t slice_size)
    : _assign_off(assign_off),
      _cur_off(assign_off),
      _slice_size(slice_size),
      _data_size(0),
      _buf(new char[slice_size > 0 ? slice_size : 1]),
      _fresh(true) {}

void DedupChunk::ZeroAll() const {
  std::memset(_buf.get(), 0, _slice_size);
  _fresh = false;
}

bool DedupChunk::Put(const void* src, int64_t off, uint32_t len) {
  std::memcpy(WriteBuffer(off), src, len);
  return Commit(off, len);
}

bool DedupChunk::Commit(int64_t off, uint32_t len) {
  const int64_t pos = off - _assign_off;
  if (_fresh) {
    std::memset(_buf.get(), 0, static_cast<size_t>(pos));
    std::memset(_buf.get() + pos + len, 0,
                static_cast<size_t>(_slice_size - pos - len));
    _fresh = false;
  }
  if (_data_size == 0) {
    _cur_off = off;
    _data_size = len;
  } else {
    int64_t begin = std::min(_cur_off, off);
    int64_t end = std::max(_cur_off + _data_size, off + len);
    _cur_off = begin;
    _data_size = static_cast<uint32_t>(end - begin);
  }
  return true;
}

bool DedupChunk::PutOld(const void* src, uint32_t len) {
  ZeroIfFresh();
  const char* s = static_cast<const char*>(src);
  int64_t front = _cur_off - _assign_off;
  int64_t old_end = _cur_off + _data_size - _assign_off;
  if (front > 0) std::memcpy(_buf.get(), s, static_cast<size_t>(front));
  if (old_end < len) {
    std::memcpy(_buf.get() + old_end, s + old_end,
                static_cast<size_t>(len - old_end));
  }
  _data_size = static_cast<uint32_t>(std::max<int64_t>(old_end, len));
  _cur_off = _assign_off;
  return true;
}

bool DedupChunk::Get(void* dst, int64_t off, uint32_t len,
                     uint32_t* count) const {
  if (off < _cur_off) return false;
  ZeroIfFresh();
  int64_t end = _cur_off + _data_size;
  if (off >= end) {
    *count = 0;
    return true;
  }
  uint32_t n = static_cast<uint32_t>(std::min<int64_t>(len, end - off));
  std::memcpy(dst, _buf.get() + (off - _assign_off), n);
  *count = n;
  return true;
}

void DedupChunk::CalcFp() {
  ZeroIfFresh();
  uint8_t digest[FingerPrint::kSize];
  CalcMurMur3(_buf.get(), _data_size, digest);
  _fp = FingerPrint::FromBytes(digest);
}

bool DedupChunk::Truncate(int64_t off) {
  ZeroIfFresh();
  int64_t end = _cur_off + _data_size;
  if (off < end) {
    if (off < _cur_off) return false;
    std::memset(_buf.get() + (off - _assign_off), 0,
                static_cast<size_t>(end - off));
  }
  _data_size = static_cast<uint32_t>(off - _cur_off);
  return true;
}

void DedupChunk::Assign() {
  if (_cur_off > _assign_off) {
    _data_size += static_cast<uint32_t>(_cur_off - _assign_off);
    _cur_off = _assign_off;
  }
}

void SafeFreeChunks(DedupChunks& chunks) {
  if (chunks.empty()) return;
  for (DedupChunk* chunk : chunks) DedupChunk::FreeChunk(chunk);
  chunks.clear();
}

}  // namespace bs
