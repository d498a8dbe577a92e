// DataServiceImpl is the server side of data.DataService.
//
// It keeps no state: every call runs on a thread of its own against the one
// instance, and everything a call needs lives on that thread. Thread-safe.
// The four streaming calls take raw messages over the async API (see
// CallStream and CallAcceptor) so that a handler can tell a half-close from
// a broken call or a message that does not parse; the unary calls stay
// synchronous. ScanDir
// and CreateDir are left to the generated base (UNIMPLEMENTED).
#ifndef TREMLOW_DATASERVICE_DATA_SERVICE_IMPL_H_
#define TREMLOW_DATASERVICE_DATA_SERVICE_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "dataservice/call_acceptor.h"
#include "dataservice/call_stream.h"
#include "dataservice/data.grpc.pb.h"
#include "foundation/bs_status.h"
#include "store/fs_meta_data.h"

namespace bs {
class FileSeqReader;
class FileSeqWriter;
}  // namespace bs

namespace fs {

// A streaming handler's result for the status that ended it: 0 for success
// and for end of data, which is never a result; otherwise the status's
// code, -1 or a BsErrorCode. The call's gRPC status follows from the
// result alone: OK for 0, CANCELLED with an empty message otherwise
// (CallBody::Run).
int HandlerResult(const bs::BsStatus& s);

// The result the client was told, for a call's finish line: a call cut
// after it looked whole (a message over the receive limit, a cancel) is no
// success whatever its handler returned, and counts as `cut_result`.
int ToldResult(int result, bool cut, const std::string& fname, int cut_result);

typedef data::DataService::WithRawMethod_DownLoad<data::DataService::WithRawMethod_Upload<
    data::DataService::WithRawMethod_BitMapDownLoad<
        data::DataService::WithRawMethod_RandomUpload<data::DataService::Service>>>>
    DataServiceBase;

class DataServiceImpl final : public DataServiceBase {
 public:
  DataServiceImpl() = default;
  ~DataServiceImpl() override = default;

  // The streaming methods, for the CallAcceptor.
  std::vector<StreamMethod> StreamMethods();
  // The work of one call of each streaming method.
  std::unique_ptr<CallBody> DownLoadCall();
  std::unique_ptr<CallBody> UploadCall();
  std::unique_ptr<CallBody> BitMapDownLoadCall();
  std::unique_ptr<CallBody> RandomUploadCall();

  grpc::Status QueryFileSize(grpc::ServerContext* context, const data::FileInfo* request,
                             data::FileSize* response) override;
  grpc::Status gGetChildren(grpc::ServerContext* context, const data::FileInfo* request,
                            data::pDirChildren* response) override;
  grpc::Status gSystem(grpc::ServerContext* context, const data::pSystemReq* request,
                       data::pSystemResp* response) override;
  grpc::Status gReadAll(grpc::ServerContext* context, const data::FileInfo* request,
                        data::pReadAllResp* response) override;

 private:
  // The streaming calls' handlers on their own threads; each sets the
  // client's name for the finish line and returns 0, -1 or a BsErrorCode.
  int downLoad(CallStream* stream, std::string* fname);
  int upload(CallStream* stream, std::string* fname);
  int randomUpload(CallStream* stream, std::string* fname);
  // Changed-block download; 0, -1 or a BsErrorCode.
  int bitmapDownload(CallStream* stream);
  // The chunk exchange of DownLoad of the client's `fname`; 0, -1 or a
  // BsErrorCode.
  int download(bs::FileSeqReader* reader, CallStream* stream, const std::string& fname);
  data::FpInfo getFpInfo(const MetaData& meta);
  // The per-chunk half of one DownLoad call (data_service_download.cc).
  class ChunkExchange;

  // The resolved target name, or "" when it cannot be resolved.
  std::string getfilename(const std::string& fname, int32_t flag);
  // A sequential writer (flag 7) on the resolved target; *writer is the
  // caller's to delete.
  bs::BsStatus getSeqWriter(const std::string& fname, int32_t flag, bs::FileSeqWriter** writer);
};

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_DATA_SERVICE_IMPL_H_
