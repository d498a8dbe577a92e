// Placeholder until the changed-block download lands.
#include "dataservice/data_service_impl.h"

namespace fs {

grpc::Status DataServiceImpl::BitMapDownLoad(grpc::ServerContext*,
                                             grpc::ServerReaderWriter<data::RandomData, data::BitmapInfo>*) {
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "");
}

}  // namespace fs
