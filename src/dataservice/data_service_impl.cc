#include "dataservice/data_service_impl.h"

#include <memory>
#include <utility>
#include <vector>

#include "dataservice/fs_file.h"
#include "foundation/bs_error_code.h"
#include "foundation/bs_file_stream.h"
#include "foundation/bs_file_system.h"
#include "foundation/bs_file_system_types.h"
#include "platform/bl_log.h"

namespace fs {

namespace {

// One chunk of an Upload stream; a skip message stands for this many bytes.
constexpr int64_t kUploadChunkSize = 131072;

// A client that breaks off its stream ends the server's read just like a
// normal end of stream; only the call's cancellation tells them apart.
bs::BsStatus BrokenOff(grpc::ServerContext* context, const std::string& fname) {
  if (!context->IsCancelled()) return bs::BsStatusOk;
  return bs::BsStatus(BS_ERROR_ECANCELED, "the client broke off the stream of %s", fname.c_str());
}

void SetError(data::pErrorInfo* error, const bs::BsStatus& s) {
  error->set_err_code(s.ErrorCode());
  error->set_err_desc(s.ErrorDesc());
}

// Writes every further message of an upload stream with `write`, then ends
// the upload; returns the call's result. A stream that ends cleanly still
// fails when the client broke it off, and data that did not reach the disk
// is no success either: the close (flush, tail extension, fsync) decides.
template <typename Message, typename Writer, typename WriteOne>
int WriteUploadStream(grpc::ServerContext* context, grpc::ServerReader<Message>* reader, const std::string& fname,
                      Writer* writer, const char* write_error, WriteOne write) {
  int result = 0;
  Message msg;
  while (reader->Read(&msg)) {
    bs::BsStatus s = write(msg);
    if (s.Failure()) {
      TraceLog(__FILE__, __LINE__, __FUNCTION__, "%s: %s\n", write_error, s.ErrorDesc().c_str());
      result = s.ErrorCode();
      break;
    }
  }
  if (result == 0) {
    bs::BsStatus s = BrokenOff(context, fname);
    if (s.Failure()) {
      TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: %s\n", s.ErrorDesc().c_str());
      result = s.ErrorCode();
    }
  }
  bs::BsStatus s = writer->Close();
  if (s.Failure()) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: close file(%s) failed: %s\n", fname.c_str(),
             s.ErrorDesc().c_str());
    if (result == 0) result = s.ErrorCode();
  }
  return result;
}

}  // namespace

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

grpc::Status DataServiceImpl::Upload(grpc::ServerContext* context, grpc::ServerReader<data::UploadData>* reader,
                                     data::CommonResult* response) {
  int result = 0;
  std::string fname;
  data::UploadData msg;
  if (!reader->Read(&msg)) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: can not get hello info\n");
    result = -1;
  } else if (msg.ctrl_code() != CTRL_CODE_HELLO) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "the first message code(%d) is abnormal\n", msg.ctrl_code());
    result = -1;
  } else {
    fname = msg.file_info().fname();
    int32_t flag = msg.file_info().file_type();
    bs::FileSeqWriter* writer = nullptr;
    bs::BsStatus s = getSeqWriter(fname, flag, &writer);
    if (s.Failure()) {
      TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: get seq writer failed: %s\n", s.ErrorDesc().c_str());
      result = s.ErrorCode();
    } else {
      std::unique_ptr<bs::FileSeqWriter> owned(writer);
      TraceLog(__FILE__, __LINE__, __FUNCTION__, "Info: Start upload file(%s) flag(%d)", fname.c_str(), flag);
      result = WriteUploadStream(context, reader, fname, owned.get(), "Error: write faied",
                                 [&owned](const data::UploadData& chunk) {
                                   const std::string& data = chunk.data();
                                   return chunk.flag() != 0 ? owned->Skip(kUploadChunkSize)
                                                            : owned->Write(data.data(), data.size());
                                 });
    }
  }
  response->set_err_code(result);
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "Info: finish upload file(%s) result(%d)\n", fname.c_str(), result);
  return StatusOfResult(result);
}

grpc::Status DataServiceImpl::RandomUpload(grpc::ServerContext* context, grpc::ServerReader<data::RandomData>* reader,
                                           data::CommonResult* response) {
  int result = 0;
  std::string fname;
  data::RandomData msg;
  if (!reader->Read(&msg)) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: can not get hello info\n");
    result = -1;
  } else {
    fname = msg.fname();
    int32_t flag = msg.flag();
    std::string resolved;
    if (!ResolveTarget(fname, flag, resolved)) {
      TraceLog(__FILE__, __LINE__, __FUNCTION__, "can not get fname(%s)\n", fname.c_str());
      result = -1;
    } else {
      int wflag = (flag & FS_FILE_FLAG_CREATE) != 0 ? (bs::BS_FILE_FLAG_CREATE | bs::BS_FILE_FLAG_SYNC_CLOSE)
                                                    : (bs::BS_FILE_FLAG_TRUNCATE | bs::BS_FILE_FLAG_SYNC_CLOSE);
      bs::BsFileSystem file_system;
      bs::FileRandomWriter* writer = nullptr;
      bs::BsStatus s = file_system.MakeRandonWriter(resolved, wflag, writer);
      if (s.Failure()) {
        TraceLog(__FILE__, __LINE__, __FUNCTION__, "failed to make random writer: %s\n", s.ErrorDesc().c_str());
        result = -1;
      } else {
        std::unique_ptr<bs::FileRandomWriter> owned(writer);
        result = WriteUploadStream(
            context, reader, fname, owned.get(), "failed to write", [&owned](const data::RandomData& slice) {
              const std::string& data = slice.data();
              if (slice.offset() < 0) {
                return bs::BsStatus(BS_ERROR_EINVAL, "invalid offset(%lld) for %zu bytes",
                                    static_cast<long long>(slice.offset()), data.size());
              }
              return owned->Write(data.data(), data.size(), slice.offset());
            });
      }
    }
  }
  response->set_err_code(result);
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "Info: finish random upload file(%s) result(%d)\n", fname.c_str(),
           result);
  return StatusOfResult(result);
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
