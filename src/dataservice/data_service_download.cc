// Placeholder until the chunked download lands.
#include "dataservice/data_service_impl.h"

namespace fs {

grpc::Status DataServiceImpl::DownLoad(grpc::ServerContext*,
                                       grpc::ServerReaderWriter<data::DownloadData, data::DownloadFpInfo>*) {
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "");
}

}  // namespace fs
