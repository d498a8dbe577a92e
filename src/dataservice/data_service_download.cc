// DownLoad: the deduplicating download, one reply per 131072-byte chunk.
#include <memory>
#include <string>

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
        result = download(reader, stream);
        delete reader;
      }
    }
  }
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "Info: download file(%s) finish, ret(%d)\n", fname.c_str(), result);
  return StatusOfResult(result);
}

int DataServiceImpl::download(bs::FileSeqReader* reader,
                              grpc::ServerReaderWriter<data::DownloadData, data::DownloadFpInfo>* stream) {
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
    for (bs::DedupChunk* chunk : chunks) {
      global_speed_limit.Apply(chunk->CurLength());
      if (!read_done) {
        fp_msg.Clear();
        // No message: the client half-closed or the call is gone. Either
        // way nothing more is read; a gone call fails at the next write.
        if (!stream->Read(&fp_msg)) read_done = true;
      }
      const bs::FingerPrint& fp = chunk->Fp();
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
          reply.set_data(chunk->Data(), chunk->CurLength());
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
    }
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
