#include "dataservice/download_reply.h"

#include <cstdint>
#include <string>

#include "foundation/dedup/bs_dedup_chunk.h"

namespace fs {

namespace {

// Field 4 (`data`), wire type 2 (length-delimited).
constexpr char kDataTag = (4 << 3) | 2;

void FreeChunk(void* chunk) { bs::DedupChunk::FreeChunk(static_cast<bs::DedupChunk*>(chunk)); }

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
  grpc::Slice slices[2] = {grpc::Slice(prefix), grpc::Slice(chunk->Data(), chunk->CurLength(), FreeChunk, chunk)};
  return grpc::ByteBuffer(slices, 2);
}

}  // namespace fs
