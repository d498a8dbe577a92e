#include "dataservice/data_service_impl.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dataservice/fs_file.h"
#include "foundation/bs_error_code.h"
#include "foundation/bs_file_stream.h"
#include "foundation/bs_file_system.h"
#include "foundation/bs_file_system_types.h"
#include "platform/log/bl_log.h"

namespace fs {

namespace {

// One chunk of an Upload stream; a skip message stands for this many bytes.
constexpr int64_t kUploadChunkSize = 131072;

bs::BsStatus NulNameStatus() { return bs::BsStatus(BS_ERROR_PARAM, "the name holds a NUL byte"); }

void SetError(data::pErrorInfo* error, const bs::BsStatus& s) {
  error->set_err_code(s.ErrorCode());
  error->set_err_desc(s.ErrorDesc());
}

// Writes every further message of an upload stream with `write`, then ends
// the upload; returns the call's result. A stream that the client broke off
// or that carried a message that does not parse fails, and data that did
// not reach the disk is no success either: the close (flush, tail
// extension, fsync) decides.
template <typename Message, typename Writer, typename WriteOne>
int WriteUploadStream(CallStream* stream, const std::string& fname, Writer* writer, const char* write_error,
                      WriteOne write) {
  int result = 0;
  Message msg;
  for (;;) {
    ReadEnd end = stream->Read(&msg);
    if (end == ReadEnd::kEnd) break;
    if (end != ReadEnd::kMessage) {
      result = StreamFailure(end, fname, BS_ERROR_ECANCELED);
      break;
    }
    bs::BsStatus s = write(msg);
    if (s.Failure()) {
      TraceLog(__FILE__, __LINE__, __FUNCTION__, "%s: %s\n", write_error, s.ErrorDesc().c_str());
      result = HandlerResult(s);
      break;
    }
  }
  bs::BsStatus s = writer->Close();
  if (s.Failure()) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: close file(%s) failed: %s\n", fname.c_str(),
             s.ErrorDesc().c_str());
    if (result == 0) result = HandlerResult(s);
  }
  return result;
}

// The first message of a stream; -1 (logged) when there is none.
template <typename Message>
int ReadHello(CallStream* stream, Message* hello) {
  ReadEnd end = stream->Read(hello);
  if (end == ReadEnd::kMessage) return 0;
  if (end == ReadEnd::kGarbled) return StreamFailure(end, "", -1);
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: can not get hello info\n");
  return -1;
}

// An upload call: `run` on the call's thread, then the finish line, which
// tells what the client was told: a stream cut after it looked whole (a
// message over the receive limit, a cancel) is no success.
std::unique_ptr<CallBody> UploadBody(const char* call, std::function<int(CallStream*, std::string*)> run) {
  std::shared_ptr<std::string> fname = std::make_shared<std::string>();
  return std::unique_ptr<CallBody>(new FunctionBody(
      [run, fname](CallStream* stream) { return run(stream, fname.get()); },
      [call, fname](int result, bool cut) {
        TraceLog(__FILE__, __LINE__, __FUNCTION__, "Info: finish %s file(%s) result(%d)\n", call, fname->c_str(),
                 ToldResult(result, cut, *fname, BS_ERROR_ECANCELED));
      },
      [](grpc::ByteBuffer* reply) {
        // Sent with an OK status only, so its err_code is always 0.
        data::CommonResult result;
        result.set_err_code(0);
        bool own = false;
        grpc::SerializationTraits<data::CommonResult>::Serialize(result, reply, &own);
      }));
}

}  // namespace

int HandlerResult(const bs::BsStatus& s) {
  if (s.Ok() || s == bs::BsStatusIOF) return 0;
  return s.ErrorCode();
}

int ToldResult(int result, bool cut, const std::string& fname, int cut_result) {
  if (result == 0 && cut) return StreamFailure(ReadEnd::kBroken, fname, cut_result);
  return result;
}

std::string DataServiceImpl::getfilename(const std::string& fname, int32_t flag) {
  std::string resolved;
  if (!ResolveTarget(fname, flag, resolved)) return "";
  return resolved;
}

bs::BsStatus DataServiceImpl::getSeqWriter(const std::string& fname, int32_t flag, bs::FileSeqWriter** writer) {
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "name[%s][%d]", fname.c_str(), flag);
  std::string resolved;
  if (!ResolveTarget(fname, flag, resolved)) {
    return bs::BsStatus(BS_ERROR_ENOENT, "found fname %s failed", fname.c_str());
  }
  bs::BsFileSystem file_system;
  bs::FileSeqWriter* made = nullptr;
  bs::BsStatus s = file_system.MakeSeqWriter(resolved, 7, made);
  if (s.Ok()) *writer = made;
  return s;
}

namespace {

typedef grpc::ServerAsyncReaderWriter<grpc::ByteBuffer, grpc::ByteBuffer> DuplexStream;
typedef grpc::ServerAsyncReader<grpc::ByteBuffer, grpc::ByteBuffer> UploadStream;

// The call's stream of the shape a request method takes.
DuplexStream* StreamOf(ServerCall* call, DuplexStream*) { return call->duplex(); }
UploadStream* StreamOf(ServerCall* call, UploadStream*) { return call->upload(); }
CallKind KindOf(DuplexStream*) { return CallKind::kDuplex; }
CallKind KindOf(UploadStream*) { return CallKind::kUpload; }

// A streaming method from the generated request method and the call's work.
template <typename Base, typename Stream>
StreamMethod Method(DataServiceImpl* service,
                    void (Base::*request)(grpc::ServerContext*, Stream*, grpc::CompletionQueue*,
                                          grpc::ServerCompletionQueue*, void*),
                    std::unique_ptr<CallBody> (DataServiceImpl::*body)()) {
  return {KindOf(static_cast<Stream*>(nullptr)),
          [service, request](ServerCall* call, grpc::ServerCompletionQueue* cq, void* tag) {
            (service->*request)(call->context(), StreamOf(call, static_cast<Stream*>(nullptr)), call->cq(), cq, tag);
          },
          [service, body] { return (service->*body)(); }};
}

}  // namespace

std::vector<StreamMethod> DataServiceImpl::StreamMethods() {
  return {
      Method(this, &DataServiceImpl::RequestDownLoad, &DataServiceImpl::DownLoadCall),
      Method(this, &DataServiceImpl::RequestUpload, &DataServiceImpl::UploadCall),
      Method(this, &DataServiceImpl::RequestBitMapDownLoad, &DataServiceImpl::BitMapDownLoadCall),
      Method(this, &DataServiceImpl::RequestRandomUpload, &DataServiceImpl::RandomUploadCall),
  };
}

std::unique_ptr<CallBody> DataServiceImpl::UploadCall() {
  return UploadBody("upload", [this](CallStream* stream, std::string* fname) { return upload(stream, fname); });
}

int DataServiceImpl::upload(CallStream* stream, std::string* fname) {
  data::UploadData msg;
  int result = ReadHello(stream, &msg);
  if (result != 0) return result;
  if (msg.ctrl_code() != CTRL_CODE_HELLO) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "the first message code(%d) is abnormal\n", msg.ctrl_code());
    return -1;
  }
  *fname = msg.file_info().fname();
  int32_t flag = msg.file_info().file_type();
  bs::FileSeqWriter* writer = nullptr;
  bs::BsStatus s = getSeqWriter(*fname, flag, &writer);
  if (s.Failure()) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: get seq writer failed: %s\n", s.ErrorDesc().c_str());
    return HandlerResult(s);
  }
  std::unique_ptr<bs::FileSeqWriter> owned(writer);
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "Info: Start upload file(%s) flag(%d)", fname->c_str(), flag);
  return WriteUploadStream<data::UploadData>(stream, *fname, owned.get(), "Error: write faied",
                                             [&owned](const data::UploadData& chunk) {
                                               const std::string& data = chunk.data();
                                               return chunk.flag() != 0 ? owned->Skip(kUploadChunkSize)
                                                                        : owned->Write(data.data(), data.size());
                                             });
}

std::unique_ptr<CallBody> DataServiceImpl::RandomUploadCall() {
  return UploadBody("random upload",
                    [this](CallStream* stream, std::string* fname) { return randomUpload(stream, fname); });
}

int DataServiceImpl::randomUpload(CallStream* stream, std::string* fname) {
  data::RandomData msg;
  int result = ReadHello(stream, &msg);
  if (result != 0) return result;
  *fname = msg.fname();
  int32_t flag = msg.flag();
  std::string resolved;
  if (!ResolveTarget(*fname, flag, resolved)) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "can not get fname(%s)\n", fname->c_str());
    return -1;
  }
  int wflag = (flag & FS_FILE_FLAG_CREATE) != 0 ? (bs::BS_FILE_FLAG_CREATE | bs::BS_FILE_FLAG_SYNC_CLOSE)
                                                : (bs::BS_FILE_FLAG_TRUNCATE | bs::BS_FILE_FLAG_SYNC_CLOSE);
  bs::BsFileSystem file_system;
  bs::FileRandomWriter* writer = nullptr;
  bs::BsStatus s = file_system.MakeRandonWriter(resolved, wflag, writer);
  if (s.Failure()) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "failed to make random writer: %s\n", s.ErrorDesc().c_str());
    return -1;
  }
  std::unique_ptr<bs::FileRandomWriter> owned(writer);
  return WriteUploadStream<data::RandomData>(
      stream, *fname, owned.get(), "failed to write", [&owned](const data::RandomData& slice) {
        const std::string& data = slice.data();
        if (slice.offset() < 0) {
          return bs::BsStatus(BS_ERROR_EINVAL, "invalid offset(%lld) for %zu bytes",
                              static_cast<long long>(slice.offset()), data.size());
        }
        return owned->Write(data.data(), data.size(), slice.offset());
      });
}

grpc::Status DataServiceImpl::QueryFileSize(grpc::ServerContext*, const data::FileInfo* request,
                                            data::FileSize* response) {
  int64_t size = GetTargetSize(request->fname());
  response->set_size(size);
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "Info: get %s size %lu\n", request->fname().c_str(),
           static_cast<unsigned long>(size));
  return grpc::Status::OK;
}

grpc::Status DataServiceImpl::gGetChildren(grpc::ServerContext*, const data::FileInfo* request,
                                           data::pDirChildren* response) {
  if (NameHasNul(request->fname())) {
    SetError(response->mutable_error(), NulNameStatus());
    return grpc::Status::OK;
  }
  bs::BsFileSystem file_system;
  std::vector<bs::DirChild> children;
  bs::BsStatus s = file_system.GetChildren(request->fname(), children);
  if (s.Failure()) {
    SetError(response->mutable_error(), s);
    return grpc::Status::OK;
  }
  for (const bs::DirChild& child : children) {
    data::pDirChild* out = response->add_children();
    out->set_fname(child.fname);
    out->set_mode(child.mode);
  }
  return grpc::Status::OK;
}

grpc::Status DataServiceImpl::gSystem(grpc::ServerContext*, const data::pSystemReq* request,
                                      data::pSystemResp* response) {
  // Running the client's command line is this call's whole job.
  bs::BsFileSystem file_system;
  std::string result;
  bs::BsStatus s = file_system.System(request->cmd(), result);
  if (s.Failure()) {
    data::pErrorInfo* error = response->mutable_error();
    error->set_err_code(s.ErrorCode());
    error->set_err_desc("sh: " + request->cmd() + " failed.");
    return grpc::Status::OK;
  }
  response->set_result(result);
  return grpc::Status::OK;
}

grpc::Status DataServiceImpl::gReadAll(grpc::ServerContext*, const data::FileInfo* request,
                                       data::pReadAllResp* response) {
  if (NameHasNul(request->fname())) {
    SetError(response->mutable_error(), NulNameStatus());
    return grpc::Status::OK;
  }
  bs::BsFileSystem file_system;
  std::string data;
  bs::BsStatus s = file_system.ReadAll(request->fname(), data);
  if (s.Failure()) {
    SetError(response->mutable_error(), s);
    return grpc::Status::OK;
  }
  response->set_data(std::move(data));
  return grpc::Status::OK;
}

}  // namespace fs
