// DownLoad: the deduplicating download, one reply per 131072-byte chunk.
#include <memory>
#include <string>

#include "dataservice/data_server.h"
#include "dataservice/data_service_impl.h"
#include "dataservice/download_reply.h"
#include "dataservice/target_reader.h"
#include "foundation/bs_file_stream.h"
#include "foundation/bs_file_system.h"
#include "foundation/dedup/bs_dedup_chunk.h"
#include "foundation/dedup/bs_fingerprint.h"
#include "platform/log/bl_log.h"

namespace fs {

namespace {

// Reply type of a chunk the client already holds.
constexpr int32_t kReplyMatch = 1;
// Reply flag bit of a full chunk of zeros sent without its bytes.
constexpr int32_t kReplyZeroFlag = 1;
// The result when a reply could not be written ("grpc write failed."): the
// client is gone or the call was cancelled.
constexpr int kWriteFailed = -1;

// One batch from the pipeline, freed on every way out, an exception from a
// reply too.
struct Batch {
  bs::DedupChunks chunks;
  ~Batch() { bs::SafeFreeChunks(chunks); }
};

}  // namespace

// Per chunk: the client's next fingerprint, the reply for the chunk, the
// send. Lives on the call's thread, which alone touches the stream; its two
// messages are reused for every chunk, so a chunk costs no message of its
// own.
class DataServiceImpl::ChunkExchange {
 public:
  ChunkExchange(DataServiceImpl* service, CallStream* stream, const std::string& fname)
      : _service(service),
        _stream(stream),
        _fname(fname),
        _zero_fp(bs::FingerPrint::ZeroFp(TargetReader::SLICE_SIZE)) {}

  ChunkExchange(const ChunkExchange&) = delete;
  ChunkExchange& operator=(const ChunkExchange&) = delete;

  // Answers the chunks in order: 0 when every reply went out, otherwise the
  // call's result, and the rest of the batch is left to its owner.
  int SendBatch(bs::DedupChunks& chunks) {
    for (bs::DedupChunk*& chunk : chunks) {
      // Every chunk is charged, whether or not its bytes are sent.
      global_speed_limit.Apply(chunk->CurLength());
      ReadEnd end = NextFingerprint();
      if (end == ReadEnd::kBroken || end == ReadEnd::kGarbled) return StreamFailure(end, _fname, -1);
      bool with_data = FillReply(*chunk, end == ReadEnd::kMessage ? &_fp_msg.fpinfo() : nullptr);
      if (!Send(chunk, with_data)) return kWriteFailed;
    }
    return 0;
  }

 private:
  // What the client sent for the next chunk: kMessage (in _fp_msg); kEnd
  // once it has half-closed, after which nothing more is read; kBroken or
  // kGarbled when its stream failed.
  ReadEnd NextFingerprint() {
    if (_read_done) return ReadEnd::kEnd;
    ReadEnd end = _stream->Read(&_fp_msg);
    if (end == ReadEnd::kEnd) _read_done = true;
    return end;
  }

  // Fills _reply for `chunk`, given what the client holds at its position
  // (null: nothing, a miss). True when the chunk's bytes go with the reply.
  bool FillReply(const bs::DedupChunk& chunk, const data::FpInfo* client) {
    const bs::FingerPrint& fp = chunk.Fp();
    MetaData meta;
    meta.hash.x[0] = fp.x[0];
    meta.hash.x[1] = fp.x[1];
    _reply.Clear();
    bool with_data = false;
    if (client != nullptr && client->fingerprint() == fp.String()) {
      meta.len = static_cast<uint32_t>(client->len());
      meta.offset = static_cast<uint64_t>(client->offset());
      meta.timestamp = static_cast<uint64_t>(client->timestamp());
      _reply.set_type(kReplyMatch);
    } else {
      meta.len = chunk.CurLength();
      if (fp != _zero_fp) {
        with_data = true;
      } else {
        _reply.set_flag(kReplyZeroFlag);
      }
    }
    *_reply.mutable_fpinfo() = _service->getFpInfo(meta);
    return with_data;
  }

  // Sends _reply, with the chunk's bytes when `with_data`: the chunk then
  // belongs to the reply and `chunk` is null. False when the client is gone.
  bool Send(bs::DedupChunk*& chunk, bool with_data) {
    if (!with_data) return _stream->Write(_reply);
    // The chunk's bytes go out without a copy.
    grpc::ByteBuffer raw = ReplyWithChunk(_reply, chunk);
    chunk = nullptr;
    return _stream->WriteRaw(raw);
  }

  DataServiceImpl* const _service;
  CallStream* const _stream;
  const std::string& _fname;
  const bs::FingerPrint _zero_fp;
  bool _read_done = false;
  data::DownloadFpInfo _fp_msg;
  data::DownloadData _reply;
};

std::unique_ptr<CallBody> DataServiceImpl::DownLoadCall() {
  std::shared_ptr<std::string> fname = std::make_shared<std::string>();
  return std::unique_ptr<CallBody>(new FunctionBody(
                   [this, fname](CallStream* stream) { return downLoad(stream, fname.get()); },
                   [fname](int result, bool cut) {
                     TraceLog(__FILE__, __LINE__, __FUNCTION__, "Info: download file(%s) finish, ret(%d)\n",
                              fname->c_str(), ToldResult(result, cut, *fname, -1));
                   }));
}

int DataServiceImpl::downLoad(CallStream* stream, std::string* fname) {
  data::DownloadFpInfo hello;
  ReadEnd end = stream->Read(&hello);
  if (end == ReadEnd::kGarbled) return StreamFailure(end, "", -1);
  if (end != ReadEnd::kMessage) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: can not get hello info\n");
    return -1;
  }
  *fname = hello.file_info().fname();
  int32_t flag = hello.file_info().file_type();
  std::string resolved = getfilename(*fname, flag);
  // The client left during the device wait; nobody to send to.
  if (stream->IsCancelled()) return -1;
  if (resolved.empty()) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: can not open file(%s)\n", fname->c_str());
    return -1;
  }
  bs::BsFileSystem file_system;
  bs::FileSeqReader* reader = nullptr;
  bs::BsStatus s = file_system.MakeSeqReader(resolved, reader);
  if (s.Failure()) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: can not open file(%s):%s\n", resolved.c_str(),
             s.ErrorDesc().c_str());
    return s.ErrorCode();
  }
  std::unique_ptr<bs::FileSeqReader> owned(reader);
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "Info: Start download file(%s) flag(%d)\n", fname->c_str(), flag);
  // download() has joined the pipeline's threads before the reader goes.
  return download(owned.get(), stream, *fname);
}

int DataServiceImpl::download(bs::FileSeqReader* reader, CallStream* stream, const std::string& fname) {
  ChunkExchange exchange(this, stream, fname);
  std::unique_ptr<TargetReader> target_reader(new TargetReader());
  bs::BsStatus started = target_reader->Init(reader);
  if (started.Failure()) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: can not read file(%s):%s\n", fname.c_str(),
             started.ErrorDesc().c_str());
    return HandlerResult(started);
  }
  for (;;) {
    Batch batch;
    // A failure is the end of the target or the read error that closed the
    // pipeline.
    bs::BsStatus s = target_reader->Get(batch.chunks);
    if (s.Failure()) return HandlerResult(s);
    int result = exchange.SendBatch(batch.chunks);
    if (result != 0) {
      target_reader->Stop();
      return result;
    }
  }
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
