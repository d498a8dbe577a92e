// DownLoad: the deduplicating download, one reply per 131072-byte chunk.
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "dataservice/data_server.h"
#include "dataservice/data_service_impl.h"
#include "dataservice/target_reader.h"
#include "foundation/bs_file_stream.h"
#include "foundation/bs_file_system.h"
#include "foundation/dedup/bs_dedup_chunk.h"
#include "foundation/dedup/bs_fingerprint.h"
#include "platform/bl_log.h"

namespace fs {

namespace {

// Reply type of a chunk the client already holds.
constexpr int32_t kReplyMatch = 1;
// Reply flag bit of a full chunk of zeros sent without its bytes.
constexpr int32_t kReplyZeroFlag = 1;

typedef grpc::ServerReaderWriter<data::DownloadData, data::DownloadFpInfo> DownloadStream;

// Reads the client's fingerprint messages on a thread of its own, so that a
// blocking Read overlaps the handler's blocking Write. It reads the message
// of chunk i only once the pipeline has read chunk i, so messages beyond the
// last chunk stay unread, and a client that sends nothing holds the call.
//
// Thread-safety: Next and Finish are called by the handler thread only; the
// reader thread is the only other one to touch the stream, and only Read.
class FpReadAhead {
 public:
  FpReadAhead(grpc::ServerContext* context, DownloadStream* stream, TargetReader* target)
      : _context(context), _stream(stream), _target(target) {}
  // A way out that skipped Finish (an exception) still joins the thread.
  ~FpReadAhead() { Finish(); }

  FpReadAhead(const FpReadAhead&) = delete;
  FpReadAhead& operator=(const FpReadAhead&) = delete;

  void Start() { _thread = std::thread(&FpReadAhead::run, this); }

  // The next chunk's message: true with it in *msg; false once the client
  // has no more (half-close, or the call is gone).
  bool Next(data::DownloadFpInfo* msg) {
    std::unique_lock<std::mutex> lock(_mu);
    _cv.wait(lock, [&] { return !_queue.empty() || _ended; });
    if (_queue.empty()) return false;
    msg->Swap(&_queue.front());
    _queue.pop_front();
    return true;
  }

  // Stops the pipeline and joins the reader thread. One that is blocked in
  // Read waits for a message the client may never send: only a cancel,
  // which fails the call, frees it.
  void Finish() {
    if (!_thread.joinable()) return;
    _target->Stop();
    bool reading;
    {
      std::lock_guard<std::mutex> lock(_mu);
      _stop = true;
      reading = _reading;
    }
    if (reading) _context->TryCancel();
    _thread.join();
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "tl-dl-fp");
    try {
      for (uint64_t i = 0; _target->WaitChunk(i); ++i) {
        {
          std::lock_guard<std::mutex> lock(_mu);
          if (_stop) break;
          _reading = true;
        }
        data::DownloadFpInfo msg;
        bool got = _stream->Read(&msg);
        std::lock_guard<std::mutex> lock(_mu);
        _reading = false;
        if (!got) break;
        _queue.push_back(std::move(msg));
        _cv.notify_one();
      }
    } catch (const std::bad_alloc&) {
      // The handler sees the end of messages; its misses are still sound.
    }
    std::lock_guard<std::mutex> lock(_mu);
    _reading = false;
    _ended = true;
    _cv.notify_one();
  }

  grpc::ServerContext* const _context;
  DownloadStream* const _stream;
  TargetReader* const _target;
  std::thread _thread;
  std::mutex _mu;
  std::condition_variable _cv;
  std::deque<data::DownloadFpInfo> _queue;  // guarded by _mu
  bool _reading = false;                    // guarded by _mu: in a Read
  bool _stop = false;                       // guarded by _mu
  bool _ended = false;                      // guarded by _mu: no more messages
};

}  // namespace

grpc::Status DataServiceImpl::DownLoad(grpc::ServerContext* context,
                                       grpc::ServerReaderWriter<data::DownloadData, data::DownloadFpInfo>* stream) {
  int result = 0;
  std::string fname;
  data::DownloadFpInfo hello;
  if (!stream->Read(&hello)) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: can not get hello info\n");
    result = -1;
  } else {
    fname = hello.file_info().fname();
    int32_t flag = hello.file_info().file_type();
    std::string resolved = getfilename(fname, flag);
    if (context->IsCancelled()) {
      // The client left during the device wait; nobody to send to.
      result = -1;
    } else if (resolved.empty()) {
      TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: can not open file(%s)\n", fname.c_str());
      result = -1;
    } else {
      bs::BsFileSystem file_system;
      bs::FileSeqReader* reader = nullptr;
      bs::BsStatus s = file_system.MakeSeqReader(resolved, reader);
      if (s.Failure()) {
        TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: can not open file(%s):%s\n", resolved.c_str(),
                 s.ErrorDesc().c_str());
        result = s.ErrorCode();
      } else {
        TraceLog(__FILE__, __LINE__, __FUNCTION__, "Info: Start download file(%s) flag(%d)\n", fname.c_str(), flag);
        // download() has joined the pipeline's threads before the reader goes.
        result = download(context, reader, stream);
        delete reader;
      }
    }
  }
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "Info: download file(%s) finish, ret(%d)\n", fname.c_str(), result);
  return StatusOfResult(result);
}

int DataServiceImpl::download(grpc::ServerContext* context, bs::FileSeqReader* reader,
                              grpc::ServerReaderWriter<data::DownloadData, data::DownloadFpInfo>* stream) {
  const bs::FingerPrint zero_fp = bs::FingerPrint::ZeroFp(TargetReader::SLICE_SIZE);
  std::unique_ptr<TargetReader> target_reader(new TargetReader());
  target_reader->Init(reader);
  // Declared after the pipeline, so it is joined before the pipeline goes.
  FpReadAhead fp_reader(context, stream, target_reader.get());
  fp_reader.Start();

  bool read_done = false;
  bs::BsStatus s;
  data::DownloadFpInfo fp_msg;
  data::DownloadData reply;
  while (s.Ok()) {
    // Freed on every way out of the batch, an exception from a reply too.
    struct Batch {
      bs::DedupChunks chunks;
      ~Batch() { bs::SafeFreeChunks(chunks); }
    } batch;
    bs::DedupChunks& chunks = batch.chunks;
    s = target_reader->Get(chunks);
    if (s.Failure()) break;
    for (bs::DedupChunk* chunk : chunks) {
      global_speed_limit.Apply(chunk->CurLength());
      if (!read_done) {
        fp_msg.Clear();
        // No message: the client half-closed or the call is gone. Either
        // way nothing more is read; a gone call fails at the next write.
        if (!fp_reader.Next(&fp_msg)) read_done = true;
      }
      const bs::FingerPrint fp = chunk->Fp();  // a copy: the chunk may give up its bytes
      MetaData meta;
      meta.hash.x[0] = fp.x[0];
      meta.hash.x[1] = fp.x[1];
      reply.Clear();
      if (!read_done && fp_msg.fpinfo().fingerprint() == fp.String()) {
        meta.len = static_cast<uint32_t>(fp_msg.fpinfo().len());
        meta.offset = static_cast<uint64_t>(fp_msg.fpinfo().offset());
        meta.timestamp = static_cast<uint64_t>(fp_msg.fpinfo().timestamp());
        reply.set_type(kReplyMatch);
      } else {
        meta.len = chunk->CurLength();
        if (fp != zero_fp) {
          if (chunk->IsFull()) {
            // The bytes move into the reply; the chunk keeps none.
            chunk->SwapBuffer(reply.mutable_data());
          } else {
            reply.set_data(chunk->Data(), chunk->CurLength());
          }
        } else {
          reply.set_flag(kReplyZeroFlag);
        }
      }
      *reply.mutable_fpinfo() = getFpInfo(meta);
      if (!stream->Write(reply)) {
        target_reader->Stop();
        s = bs::BsStatus(-1, "grpc write failed.");
        break;
      }
      // The sent bytes, or an unsent chunk's own, go back to the reader.
      target_reader->Recycle(reply.mutable_data());
      if (chunk->IsFull()) {
        std::string own;
        chunk->SwapBuffer(&own);
        target_reader->Recycle(&own);
      }
    }
  }
  fp_reader.Finish();
  target_reader.reset();
  if (s.Ok() || s == bs::BsStatusIOF) return 0;
  return s.ErrorCode();
}

data::FpInfo DataServiceImpl::getFpInfo(const MetaData& meta) {
  data::FpInfo info;
  info.set_len(static_cast<int32_t>(meta.len));
  info.set_offset(static_cast<int64_t>(meta.offset));
  info.set_timestamp(static_cast<int64_t>(meta.timestamp));
  info.set_fingerprint(bs::FingerPrint(meta.hash.x[0], meta.hash.x[1]).String());
  return info;
}

}  // namespace fs
