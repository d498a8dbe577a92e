// Readers of the changed-block download: the slices of a file or device
// whose bits are set in a bitmap (bit i covers bytes [i * slice, (i + 1) *
// slice)), each delivered with its byte offset, in bitmap order.
//
// BitMapTargetAsyncReader reads ahead on a producer thread of its own: runs
// of set bits are read with one positioned read of up to 1 MiB and queued
// slice by slice (at most 513 slices wait, and no more bytes than the
// call's memory share, CallMemory, allows). Init, Read and the destructor
// are called by one consumer thread; the producer alone uses the reader and
// the bit map while it runs.
//
// BitMapTargetReader is the synchronous form: one positioned read per Read
// call. Not thread-safe.
#ifndef TREMLOW_DATASERVICE_BITMAP_TARGET_READER_H_
#define TREMLOW_DATASERVICE_BITMAP_TARGET_READER_H_

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "dataservice/transfer_memory.h"
#include "foundation/bs_bitmap.h"
#include "foundation/bs_channel_queue.h"
#include "foundation/bs_status.h"

namespace bs {
class FileRandomReader;
}  // namespace bs

namespace fs {

// Largest slice a client may ask for. One slice travels in one reply, which
// a client with gRPC's default receive limit (4 MiB) must take: the reply
// is the slice and at most 15 bytes more (data's tag and 4-byte length,
// offset's tag and up to 9 bytes), so 4 MiB - 15 would fit. This is the
// largest multiple of 4 KiB below that: the slices still start on page and
// block boundaries.
constexpr int32_t kMaxBitmapSliceSize = 4 * 1024 * 1024 - 4096;

// One run of set bits from `cur_pos` on, cut after `max_slices` slices:
// `*len` bytes at `*offset`. `cur_pos` ends past the last bit examined.
// BsStatusIOF when no set bit is left.
bs::BsStatus getValidReadSize(const bs::BitMap* bit_map, size_t& cur_pos, size_t max_slices, int32_t slice_size,
                              int64_t* len, int64_t* offset);

class BitMapTargetAsyncReader {
 public:
  // One queued slice.
  struct Data {
    std::string buf;
    int64_t offset = 0;
  };
  typedef bs::BsChannelQueue<Data> DataQueue;

  static constexpr size_t QUEUE_SIZE = 512;

  explicit BitMapTargetAsyncReader(int32_t slice_size);
  // Closes the queue, waits for the producer, frees the bit map and reader.
  ~BitMapTargetAsyncReader();

  BitMapTargetAsyncReader(const BitMapTargetAsyncReader&) = delete;
  BitMapTargetAsyncReader& operator=(const BitMapTargetAsyncReader&) = delete;

  // Decodes the hex bitmap, opens `fname` and starts the producer. Call once.
  bs::BsStatus Init(const std::string& hex_bitmap, const std::string& fname);
  // The same on an open reader, whose ownership passes to this object (also
  // on failure).
  bs::BsStatus Init(const std::string& hex_bitmap, bs::FileRandomReader* reader);

  // The next slice. BsStatusIOF once every slice was taken; the producer's
  // failure at once otherwise. The slice counts against the call's memory
  // share until the next Read: the caller has sent it by then.
  bs::BsStatus Read(int64_t* offset, std::string* buf);

  // The producer: queues every marked slice and closes `queue` with its
  // final status, which it also returns. With `memory`, each slice takes
  // its bytes from it before it is queued.
  static bs::BsStatus asyncRead(const bs::BitMap* bit_map, bs::FileRandomReader* reader, DataQueue* queue,
                                int32_t slice_size, CallMemory* memory = nullptr);

  // Reads the run [offset, offset + len) into `buf`, slice by slice when the
  // single read fails or comes back short. `out_len` is the count of bytes
  // that exist from `offset` on: short only where the target ends.
  static bs::BsStatus readData(bs::FileRandomReader* reader, char* buf, size_t len, int64_t offset,
                               int32_t slice_size, int64_t& out_len);

 private:
  bs::BsStatus _Start();

  CallMemory _memory;
  int64_t _taken = 0;  // bytes of the slice the consumer holds
  DataQueue _queue;
  std::unique_ptr<bs::BitMap> _bit_map;
  std::unique_ptr<bs::FileRandomReader> _reader;
  int32_t _slice_size;
  std::future<bs::BsStatus> _async_reader;
};

class BitMapTargetReader {
 public:
  explicit BitMapTargetReader(int32_t slice_size);
  ~BitMapTargetReader();

  BitMapTargetReader(const BitMapTargetReader&) = delete;
  BitMapTargetReader& operator=(const BitMapTargetReader&) = delete;

  // Decodes the hex bitmap and opens `fname`.
  bs::BsStatus Init(const std::string& hex_bitmap, const std::string& fname);
  // The next marked slice; short or empty where the target ends.
  // BsStatusIOF when no set bit is left.
  bs::BsStatus Read(int64_t* offset, std::string* buf);

 private:
  std::unique_ptr<bs::BitMap> _bit_map;
  std::unique_ptr<bs::FileRandomReader> _reader;
  int32_t _slice_size;
  std::unique_ptr<char[]> _buf;
  size_t _cur_pos;
};

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_BITMAP_TARGET_READER_H_
