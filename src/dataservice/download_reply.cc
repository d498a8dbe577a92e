#include "dataservice/download_reply.h"

#include <cstdint>
#include <string>

#include "foundation/dedup/bs_dedup_chunk.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// The chunk reaches the thread that frees it through gRPC's own locks,
// which ThreadSanitizer does not see in a library built without it.
#define CHUNK_HANDED_OVER(chunk) __tsan_release(chunk)
#define CHUNK_TAKEN_OVER(chunk) __tsan_acquire(chunk)
#else
#define CHUNK_HANDED_OVER(chunk)
#define CHUNK_TAKEN_OVER(chunk)
#endif

namespace fs {

namespace {

// Field 4 (`data`), wire type 2 (length-delimited).
constexpr char kDataTag = (4 << 3) | 2;

void FreeChunk(void* chunk) {
  CHUNK_TAKEN_OVER(chunk);
  bs::DedupChunk::FreeChunk(static_cast<bs::DedupChunk*>(chunk));
}

}  // namespace

grpc::ByteBuffer ReplyWithChunk(const data::DownloadData& head, bs::DedupChunk* chunk) {
  std::string prefix;
  head.SerializeToString(&prefix);
  prefix.push_back(kDataTag);
  uint32_t len = chunk->CurLength();
  while (len >= 0x80) {
    prefix.push_back(static_cast<char>((len & 0x7f) | 0x80));
    len >>= 7;
  }
  prefix.push_back(static_cast<char>(len));
  char* data = chunk->Data();
  size_t size = chunk->CurLength();
  // The chunk is not touched here from now on.
  CHUNK_HANDED_OVER(chunk);
  grpc::Slice slices[2] = {grpc::Slice(prefix), grpc::Slice(data, size, FreeChunk, chunk)};
  return grpc::ByteBuffer(slices, 2);
}

}  // namespace fs
