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

}  // namespace

std::unique_ptr<CallBody> DataServiceImpl::DownLoadCall() {
  std::shared_ptr<std::string> fname = std::make_shared<std::string>();
  return std::unique_ptr<CallBody>(new FunctionBody(
                   [this, fname](CallStream* stream) { return downLoad(stream, fname.get()); },
                   [fname](int result, bool cut) {
                     // A stream cut after the last reply looked sent is no success.
                     if (result == 0 && cut) result = StreamFailure(ReadEnd::kBroken, *fname, -1);
                     TraceLog(__FILE__, __LINE__, __FUNCTION__, "Info: download file(%s) finish, ret(%d)\n",
                              fname->c_str(), result);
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
  const bs::FingerPrint zero_fp = bs::FingerPrint::ZeroFp(TargetReader::SLICE_SIZE);
  std::unique_ptr<TargetReader> target_reader(new TargetReader());
  target_reader->Init(reader);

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
    for (bs::DedupChunk*& chunk : chunks) {
      global_speed_limit.Apply(chunk->CurLength());
      if (!read_done) {
        // After a half-close nothing more is read; a broken stream or a
        // message that does not parse ends the call.
        ReadEnd end = stream->Read(&fp_msg);
        if (end == ReadEnd::kEnd) {
          read_done = true;
        } else if (end != ReadEnd::kMessage) {
          s = bs::BsStatus(StreamFailure(end, fname, -1), "the fingerprint stream ended early");
          break;
        }
      }
      const bs::FingerPrint& fp = chunk->Fp();
      MetaData meta;
      meta.hash.x[0] = fp.x[0];
      meta.hash.x[1] = fp.x[1];
      reply.Clear();
      bool with_data = false;
      if (!read_done && fp_msg.fpinfo().fingerprint() == fp.String()) {
        meta.len = static_cast<uint32_t>(fp_msg.fpinfo().len());
        meta.offset = static_cast<uint64_t>(fp_msg.fpinfo().offset());
        meta.timestamp = static_cast<uint64_t>(fp_msg.fpinfo().timestamp());
        reply.set_type(kReplyMatch);
      } else {
        meta.len = chunk->CurLength();
        if (fp != zero_fp) {
          with_data = true;
        } else {
          reply.set_flag(kReplyZeroFlag);
        }
      }
      *reply.mutable_fpinfo() = getFpInfo(meta);
      bool sent;
      if (with_data) {
        // The chunk's bytes go out without a copy; the reply owns it now.
        grpc::ByteBuffer raw = ReplyWithChunk(reply, chunk);
        chunk = nullptr;
        sent = stream->WriteRaw(raw);
      } else {
        sent = stream->Write(reply);
      }
      if (!sent) {
        s = bs::BsStatus(-1, "grpc write failed.");
        break;
      }
    }
    if (s.Failure()) target_reader->Stop();
  }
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
