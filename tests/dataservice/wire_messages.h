// The messages end-to-end tests send tremlow, and one size query: the
// hellos that name a target (flag 1 a plain path, 0 a device, 2 a serial)
// and an upload's data message.
//
// Thread-safety: plain functions.
#ifndef TREMLOW_TESTS_DATASERVICE_WIRE_MESSAGES_H_
#define TREMLOW_TESTS_DATASERVICE_WIRE_MESSAGES_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "dataservice/data.grpc.pb.h"
#include "support/test_bounded.h"

namespace fs_test {

inline data::DownloadFpInfo DownloadHello(const std::string& fname, int flag = 1) {
  data::DownloadFpInfo m;
  m.set_ctrl_code(1);
  m.mutable_file_info()->set_fname(fname);
  m.mutable_file_info()->set_file_type(flag);
  return m;
}

inline data::UploadData UploadHello(const std::string& fname, int flag = 1) {
  data::UploadData m;
  m.set_ctrl_code(1);
  m.mutable_file_info()->set_fname(fname);
  m.mutable_file_info()->set_file_type(flag);
  return m;
}

inline data::UploadData UploadBytes(const std::string& bytes) {
  data::UploadData m;
  m.set_ctrl_code(2);
  m.set_data(bytes);
  return m;
}

// The deadline of a call that is to be answered, in whole seconds.
constexpr int kHangSeconds = static_cast<int>(kHangBound.count());

// QueryFileSize of a plain path within `seconds`, by default the hang bound;
// the size to *size when given.
inline grpc::Status QuerySize(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                              int seconds = kHangSeconds, int64_t* size = nullptr) {
  auto stub = data::DataService::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(seconds));
  data::FileInfo request;
  request.set_fname(path);
  request.set_file_type(1);
  data::FileSize reply;
  grpc::Status status = stub->QueryFileSize(&context, request, &reply);
  if (size != nullptr) *size = reply.size();
  return status;
}

}  // namespace fs_test

#endif  // TREMLOW_TESTS_DATASERVICE_WIRE_MESSAGES_H_
