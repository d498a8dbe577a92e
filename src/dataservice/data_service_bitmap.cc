// BitMapDownLoad: the slices a changed-block bitmap marks, each with its
// byte offset.
#include <memory>
#include <string>

#include "dataservice/bitmap_target_reader.h"
#include "dataservice/data_service_impl.h"
#include "dataservice/fs_file.h"
#include "foundation/bs_error_code.h"
#include "platform/log/bl_log.h"

namespace fs {

namespace {

// The slice size when the client sends no message at all.
constexpr int32_t kDefaultSliceSize = 65536;

}  // namespace

std::unique_ptr<CallBody> DataServiceImpl::BitMapDownLoadCall() {
  return std::unique_ptr<CallBody>(
      new FunctionBody([this](CallStream* stream) { return bitmapDownload(stream); }, [](int, bool) {}));
}

int DataServiceImpl::bitmapDownload(CallStream* stream) {
  std::string fname;
  int32_t flag = 0;
  int32_t slice_size = kDefaultSliceSize;
  std::string hex_bitmap;
  data::BitmapInfo info;
  for (;;) {
    ReadEnd end = stream->Read(&info);
    if (end == ReadEnd::kEnd) break;
    // Only a half-close ends the request; the rest fails the call.
    if (end != ReadEnd::kMessage) return StreamFailure(end, fname, -1);
    fname = info.fname();
    flag = info.flag();
    slice_size = info.slice_size();
    hex_bitmap.append(info.hex_bitmap());
  }

  // Refused before any wait or allocation; one slice must fit one message.
  if (slice_size < 0 || slice_size > kMaxBitmapSliceSize) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "invalid slice size(%d)\n", slice_size);
    return BS_ERROR_PARAM;
  }

  std::string resolved;
  if (!ResolveTarget(fname, flag, resolved)) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "can not get fname(%s)\n", fname.c_str());
    return -1;
  }
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "device name is %s\n", resolved.c_str());

  BitMapTargetAsyncReader reader(slice_size);
  bs::BsStatus s = reader.Init(hex_bitmap, resolved);
  if (s.Failure()) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "init reader failed: %s\n", s.ErrorDesc().c_str());
    return HandlerResult(s);
  }

  data::RandomData out;
  std::string slice;
  for (;;) {
    int64_t offset = 0;
    s = reader.Read(&offset, &slice);
    if (s.Failure()) {
      // End of data is every marked slice sent: no failure to log.
      if (s != bs::BsStatusIOF) {
        TraceLog(__FILE__, __LINE__, __FUNCTION__, "reader failed: %s\n", s.ErrorDesc().c_str());
      }
      return HandlerResult(s);
    }
    out.set_offset(offset);
    out.mutable_data()->swap(slice);
    if (!stream->Write(out)) {
      TraceLog(__FILE__, __LINE__, __FUNCTION__, "write failed.");
      return -1;
    }
  }
}

}  // namespace fs
