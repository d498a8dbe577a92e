// TargetReader is the read-ahead pipeline of one DownLoad call: a reader
// thread cuts the target into 131072-byte chunks, four to a batch, and a
// hashing thread fingerprints each batch, so a call reads and hashes at
// once. Batches reach the caller of Get in file order. Each stage hands on
// a whole batch, and a stage that is ahead waits for room in the call's
// memory share, which wakes it only once there is room for a run: on this
// service's hosts a thread wake-up costs as much as hashing a chunk. What
// the pipeline holds is bounded by the call's memory share (CallMemory),
// whatever the queues could hold.
//
// Thread-safety: Init, Get and Stop are called by one thread (the call's
// handler); the two worker threads touch only the queues and the reader.
// Whoever holds a batch owns its chunks; batches left in the queues are
// freed by the destructor, which also joins both threads.
#ifndef TREMLOW_DATASERVICE_TARGET_READER_H_
#define TREMLOW_DATASERVICE_TARGET_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "dataservice/transfer_memory.h"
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

  TargetReader();
  // Stops the pipeline, joins both threads and frees what is still queued.
  ~TargetReader();

  TargetReader(const TargetReader&) = delete;
  TargetReader& operator=(const TargetReader&) = delete;

  // Starts the reader thread, then the hashing thread, on `reader` (not
  // owned; it must outlive this object). Call once. When a thread cannot
  // start, fails with nothing left running.
  bs::BsStatus Init(bs::FileSeqReader* reader);

  // The next fingerprinted batch, which the caller then owns. BsStatusIOF
  // after the last one; a read error as soon as it reaches the queue. The
  // batch counts against the call's memory share until the next Get: the
  // caller has sent it by then.
  bs::BsStatus Get(bs::DedupChunks& chunks);

  // Closes both queues for end of data and the memory share, so both
  // threads end at their next queue or memory operation. Idempotent.
  bs::BsStatus Stop();

 private:
  static void asyncRead(TargetReader* target_reader);
  static void asyncHash(TargetReader* target_reader);
  void doRead();
  void doHash();
  // Reads the chunk at *offset into a new *chunk and moves *offset past
  // it. The status is the target's state after it: success, a full chunk
  // and perhaps more to come; BsStatusIOF, the end, with *chunk holding the
  // last bytes or null when none were left; any other, the read failed and
  // *chunk is null.
  bs::BsStatus readChunk(int64_t* offset, std::unique_ptr<bs::DedupChunk>* chunk);
  // Appends up to MAX_CHUNKS chunks to `chunks`, which starts empty. The
  // status is readChunk's of the last chunk; after a failed read `chunks`
  // is empty again.
  bs::BsStatus readBatch(int64_t* offset, bs::DedupChunks* chunks);

  // What one batch may hold.
  static constexpr int64_t kBatchBytes = static_cast<int64_t>(MAX_CHUNKS) * SLICE_SIZE;

  // Read-ahead memory: the reader takes a batch's worth before it reads
  // one, Get gives back the batch before.
  CallMemory _memory;
  bool _holding_batch = false;  // the handler's thread only
  bs::BsChannelQueue<bs::DedupChunks> _read_queue;
  bs::BsChannelQueue<bs::DedupChunks> _hash_queue;
  std::thread _async_read;
  std::thread _async_hash;
  bs::FileSeqReader* _reader;
};

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_TARGET_READER_H_
