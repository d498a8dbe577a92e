// The zero-copy DownLoad reply against the generated message: the bytes
// handed to gRPC are those the generated serialisation gives, for every
// length class of the varint and every field value, and the chunk is
// freed with the buffer's last reference.

#include "dataservice/download_reply.h"

#include <cstdint>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "dataservice/data.pb.h"
#include "foundation/dedup/bs_dedup_chunk.h"

namespace {

std::string Flatten(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  EXPECT_TRUE(buffer.Dump(&slices).ok());
  std::string out;
  for (const grpc::Slice& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

TEST(DownloadReplyTest, BytesEqualTheGeneratedSerialisation) {
  struct Case {
    uint32_t len;
    int64_t offset;
    int64_t timestamp;
  };
  // Varint lengths of one, two and three bytes at their edges, a full chunk.
  const Case cases[] = {{1, 0, 0}, {127, 0, 0}, {128, 5, 0}, {16383, 0, 7}, {16384, 131072, 1}, {131071, 0, 0},
                        {131072, 1ll << 40, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    bs::DedupChunk* chunk = bs::DedupChunk::MallocChunk(131072, 0);
    std::string bytes(c.len, '\0');
    for (uint32_t i = 0; i < c.len; ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    ASSERT_TRUE(chunk->Put(bytes.data(), 0, c.len));

    data::DownloadData head;
    head.mutable_fpinfo()->set_len(static_cast<int32_t>(c.len));
    head.mutable_fpinfo()->set_offset(c.offset);
    head.mutable_fpinfo()->set_timestamp(c.timestamp);
    head.mutable_fpinfo()->set_fingerprint(std::string(16, '\xab'));
    data::DownloadData whole = head;
    whole.set_data(bytes);

    grpc::ByteBuffer buffer = fs::ReplyWithChunk(head, chunk);
    EXPECT_TRUE(Flatten(buffer) == whole.SerializeAsString());
    // And it parses back to the same message.
    data::DownloadData parsed;
    ASSERT_TRUE(parsed.ParseFromString(Flatten(buffer)));
    EXPECT_TRUE(parsed.data() == bytes);
    EXPECT_EQ(c.offset, parsed.fpinfo().offset());
  }
}

// The chunk outlives the buffer's copies and goes with the last of them
// (a sanitizer build reports a leak or a use after free otherwise).
TEST(DownloadReplyTest, ChunkLivesUntilTheLastReferenceGoes) {
  bs::DedupChunk* chunk = bs::DedupChunk::MallocChunk(131072, 0);
  ASSERT_TRUE(chunk->Put("abc", 0, 3));
  data::DownloadData head;
  grpc::ByteBuffer copy;
  {
    grpc::ByteBuffer buffer = fs::ReplyWithChunk(head, chunk);
    copy = buffer;
  }
  EXPECT_EQ(std::string("\x22\x03" "abc", 5), Flatten(copy));
}

}  // namespace
