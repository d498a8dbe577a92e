// TargetReader is the read-ahead pipeline of one DownLoad call: a reader
// thread cuts the target into 131072-byte chunks, four to a batch, and a
// hashing thread has the shared hash pool fingerprint each batch. Batches
// reach the caller of Get in file order.
//
// Thread-safety: Init, Get and Stop are called by one thread (the call's
// handler); the two worker threads touch only the queues and the reader.
// Recycle may be called from any thread.
// Whoever holds a batch owns its chunks; batches left in the queues are
// freed by the destructor, which also joins both threads.
#ifndef TREMLOW_DATASERVICE_TARGET_READER_H_
#define TREMLOW_DATASERVICE_TARGET_READER_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bs_channel_queue.h"
#include "foundation/bs_status.h"
#include "foundation/dedup/bs_dedup_chunk.h"

namespace bs {
class FileSeqReader;
}  // namespace bs

namespace fs {

class TargetReader {
 public:
  static constexpr uint32_t SLICE_SIZE = 131072;  // chunk and read size
  static constexpr size_t MAX_CHUNKS = 4;         // chunks per batch
  static constexpr size_t QUEUE_SIZE = 256;       // batches per queue
  // Spare chunk buffers kept: as many as both queues and the threads can
  // hold, so the reader never makes a new buffer while an old one is idle,
  // and the call's memory stays within what its queues may hold anyway.
  static constexpr size_t RECYCLE_SIZE = 2 * (QUEUE_SIZE + 2) * MAX_CHUNKS;

  TargetReader();
  // Stops the pipeline, joins both threads and frees what is still queued.
  ~TargetReader();

  TargetReader(const TargetReader&) = delete;
  TargetReader& operator=(const TargetReader&) = delete;

  // Starts the reader thread, then the hashing thread, on `reader` (not
  // owned; it must outlive this object). Call once.
  bs::BsStatus Init(bs::FileSeqReader* reader);

  // The next fingerprinted batch, which the caller then owns. BsStatusIOF
  // after the last one; a read error as soon as it reaches the queue.
  bs::BsStatus Get(bs::DedupChunks& chunks);

  // Closes both queues for end of data, so both threads end at their next
  // queue operation. Idempotent.
  bs::BsStatus Stop();

  // Hands back a chunk buffer the caller is done with (a sent reply's
  // bytes), for the reader to fill again: a buffer already mapped and
  // likely cached costs less than a new one. Takes *buf (left empty) when
  // it has the slice size and there is room; otherwise leaves it alone.
  void Recycle(std::string* buf);

 private:
  static void asyncRead(TargetReader* target_reader);
  static void asyncHash(TargetReader* target_reader);
  void doRead();
  void doHash();
  // A spare buffer into *buf, or *buf left as it is when there is none.
  void takeSpare(std::string* buf);

  bs::BsChannelQueue<bs::DedupChunks> _read_queue;
  bs::BsChannelQueue<bs::DedupChunks> _hash_queue;
  std::thread _async_read;
  std::thread _async_hash;
  bs::FileSeqReader* _reader;

  std::mutex _spare_mu;
  std::vector<std::string> _spares;  // guarded by _spare_mu
};

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_TARGET_READER_H_
