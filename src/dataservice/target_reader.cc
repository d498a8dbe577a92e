#include "dataservice/target_reader.h"

#include <pthread.h>

#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "foundation/bs_error_code.h"
#include "foundation/bs_file_stream.h"
#include "foundation/dedup/bs_dedup_ioperf.h"

namespace fs {

constexpr uint32_t TargetReader::SLICE_SIZE;
constexpr size_t TargetReader::MAX_CHUNKS;
constexpr size_t TargetReader::QUEUE_SIZE;
constexpr int64_t TargetReader::kBatchBytes;

TargetReader::TargetReader()
    : _read_queue(QUEUE_SIZE), _hash_queue(QUEUE_SIZE), _reader(nullptr) {
  _read_queue.SetReleaseFunc(bs::SafeFreeChunks);
  _hash_queue.SetReleaseFunc(bs::SafeFreeChunks);
}

TargetReader::~TargetReader() {
  Stop();
  if (_async_read.joinable()) _async_read.join();
  if (_async_hash.joinable()) _async_hash.join();
}

bs::BsStatus TargetReader::Init(bs::FileSeqReader* reader) {
  _reader = reader;
  try {
    _async_read = std::thread(asyncRead, this);
    _async_hash = std::thread(asyncHash, this);
  } catch (const std::system_error& e) {
    // The reader may be running already: it ends at its next queue or
    // memory operation, and is joined before the caller may drop `reader`.
    Stop();
    if (_async_read.joinable()) _async_read.join();
    return bs::BsStatus(BS_ERROR_BAD_STATUS, "can not start a reader thread: %s", e.what());
  }
  return bs::BsStatusOk;
}

bs::BsStatus TargetReader::Get(bs::DedupChunks& chunks) {
  if (_holding_batch) _memory.Release(kBatchBytes);
  bs::BsStatus s = _hash_queue.Get(chunks);
  _holding_batch = s.Ok();
  return s;
}

bs::BsStatus TargetReader::Stop() {
  _memory.Close();
  _read_queue.Close(bs::BsStatusIOF);
  _hash_queue.Close(bs::BsStatusIOF);
  return bs::BsStatusOk;
}

// Named so that a stuck or leaked pipeline shows in /proc and debuggers.
void TargetReader::asyncRead(TargetReader* target_reader) {
  pthread_setname_np(pthread_self(), "tl-dl-read");
  target_reader->doRead();
}

void TargetReader::asyncHash(TargetReader* target_reader) {
  pthread_setname_np(pthread_self(), "tl-dl-hash");
  target_reader->doHash();
}

void TargetReader::doRead() {
  // Nothing may escape a pipeline thread: an exception there would end the
  // whole process. Out of memory fails this call alone.
  bs::DedupChunks chunks;
  try {
    int64_t offset = 0;
    for (;;) {
      // Closed only by Stop, which has closed the queues as well.
      if (!_memory.Acquire(kBatchBytes)) return;
      bs::BsStatus s = readBatch(&offset, &chunks);
      if (s.Failure() && s != bs::BsStatusIOF) {
        _read_queue.Close(s);
        return;
      }
      if (!chunks.empty()) {
        bs::BsStatus put = _read_queue.Put(chunks);
        if (put.Failure()) {
          bs::SafeFreeChunks(chunks);
          return;
        }
        chunks.clear();  // the queue owns them now
      } else {
        _memory.Release(kBatchBytes);
      }
      // At the end the hashing thread still gets every queued batch.
      if (s.Failure()) {
        _read_queue.Close(s);
        return;
      }
    }
  } catch (const std::bad_alloc&) {
    bs::SafeFreeChunks(chunks);
    _read_queue.Close(bs::BsStatus(BS_ERROR_ENOMEM, "no memory for a chunk of %u bytes", SLICE_SIZE));
  }
}

bs::BsStatus TargetReader::readBatch(int64_t* offset, bs::DedupChunks* chunks) {
  bs::BsStatus s;
  while (chunks->size() < MAX_CHUNKS && s.Ok()) {
    std::unique_ptr<bs::DedupChunk> chunk;
    s = readChunk(offset, &chunk);
    if (!chunk) break;
    chunks->push_back(chunk.get());
    chunk.release();
  }
  // What a failed read leaves of the batch is dropped, not sent.
  if (s.Failure() && s != bs::BsStatusIOF) bs::SafeFreeChunks(*chunks);
  return s;
}

bs::BsStatus TargetReader::readChunk(int64_t* offset, std::unique_ptr<bs::DedupChunk>* chunk) {
  // Read straight into the chunk; the zero rule for the bytes past a short
  // last read is the chunk's own (Commit).
  std::unique_ptr<bs::DedupChunk> made(bs::DedupChunk::MallocChunk(SLICE_SIZE, *offset));
  char* buf = made->WriteBuffer(*offset);
  // A read may come back short; keep reading until the chunk is full so
  // that every chunk starts on its slice and never grows past it.
  size_t got = 0;
  bs::BsStatus s;
  while (got < SLICE_SIZE) {
    size_t n = 0;
    s = _reader->Read(buf + got, SLICE_SIZE - got, n);
    if (s.Failure()) break;
    if (n == 0) {  // nothing read is the end, whatever the status said
      s = bs::BsStatusIOF;
      break;
    }
    got += n;
  }
  if (got == 0 || (s.Failure() && s != bs::BsStatusIOF)) return s;
  made->Commit(*offset, static_cast<uint32_t>(got));
  *offset += static_cast<int64_t>(got);
  *chunk = std::move(made);
  return s;
}

void TargetReader::doHash() {
  bs::DedupChunks chunks;
  try {
    for (;;) {
      bs::BsStatus s = _read_queue.Get(chunks);
      if (s.Failure()) {
        _hash_queue.Close(s);
        return;
      }
      // Hashed here, beside the reads rather than after them, so a call
      // reads and hashes at once; on one thread its reads would wait for the
      // hashing. The shared pool would cost a wake-up per chunk.
      for (bs::DedupChunk* chunk : chunks) {
        bs::DedupIoPerfGuard perf(DEDUP_PERF_UTIL_HASHONE);
        chunk->CalcFp();
      }
      s = _hash_queue.Put(chunks);
      if (s.Failure()) {
        bs::SafeFreeChunks(chunks);
        _read_queue.Close(s);
        return;
      }
      chunks.clear();  // the queue owns them now
    }
  } catch (const std::bad_alloc&) {
    bs::SafeFreeChunks(chunks);
    bs::BsStatus s(BS_ERROR_ENOMEM, "no memory to fingerprint a batch");
    _read_queue.Close(s);
    _hash_queue.Close(s);
  }
}

}  // namespace fs
