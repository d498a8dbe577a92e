// DataServiceImpl is the server side of data.DataService.
//
// It keeps no state: every call runs on its own gRPC thread against the one
// instance, and everything a call needs lives on that thread. Thread-safe.
// ScanDir and CreateDir are left to the generated base (UNIMPLEMENTED).
#ifndef TREMLOW_DATASERVICE_DATA_SERVICE_IMPL_H_
#define TREMLOW_DATASERVICE_DATA_SERVICE_IMPL_H_

#include <cstdint>
#include <string>

#include <grpcpp/grpcpp.h>

#include "dataservice/data.grpc.pb.h"
#include "dataservice/fs_meta_data.h"
#include "foundation/bs_status.h"

namespace bs {
class FileSeqReader;
class FileSeqWriter;
}  // namespace bs

namespace fs {

class DataServiceImpl final : public data::DataService::Service {
 public:
  DataServiceImpl() = default;
  ~DataServiceImpl() override = default;

  grpc::Status DownLoad(grpc::ServerContext* context,
                        grpc::ServerReaderWriter<data::DownloadData, data::DownloadFpInfo>* stream) override;
  grpc::Status Upload(grpc::ServerContext* context, grpc::ServerReader<data::UploadData>* reader,
                      data::CommonResult* response) override;
  grpc::Status QueryFileSize(grpc::ServerContext* context, const data::FileInfo* request,
                             data::FileSize* response) override;
  grpc::Status BitMapDownLoad(grpc::ServerContext* context,
                              grpc::ServerReaderWriter<data::RandomData, data::BitmapInfo>* stream) override;
  grpc::Status RandomUpload(grpc::ServerContext* context, grpc::ServerReader<data::RandomData>* reader,
                            data::CommonResult* response) override;
  grpc::Status gGetChildren(grpc::ServerContext* context, const data::FileInfo* request,
                            data::pDirChildren* response) override;
  grpc::Status gSystem(grpc::ServerContext* context, const data::pSystemReq* request,
                       data::pSystemResp* response) override;
  grpc::Status gReadAll(grpc::ServerContext* context, const data::FileInfo* request,
                        data::pReadAllResp* response) override;

 private:
  // Changed-block download; 0, -1 or a BsErrorCode.
  int bitmapDownload(grpc::ServerReaderWriter<data::RandomData, data::BitmapInfo>* stream);
  // The chunk exchange of DownLoad; 0, -1 or a BsErrorCode.
  int download(bs::FileSeqReader* reader,
               grpc::ServerReaderWriter<data::DownloadData, data::DownloadFpInfo>* stream);
  data::FpInfo getFpInfo(const MetaData& meta);

  // The resolved target name, or "" when it cannot be resolved.
  std::string getfilename(const std::string& fname, int32_t flag);
  // A sequential writer (flag 7) on the resolved target; *writer is the
  // caller's to delete.
  bs::BsStatus getSeqWriter(const std::string& fname, int32_t flag, bs::FileSeqWriter** writer);
};

// gRPC status of a streaming call's result: OK for 0, else CANCELLED with an
// empty message.
inline grpc::Status StatusOfResult(int result) {
  return result == 0 ? grpc::Status::OK : grpc::Status(grpc::StatusCode::CANCELLED, "");
}

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_DATA_SERVICE_IMPL_H_
