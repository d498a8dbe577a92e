#include "dataservice/bitmap_target_reader.h"

#include <pthread.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "foundation/bs_error_code.h"
#include "foundation/bs_file_stream.h"
#include "foundation/bs_file_system.h"
#include "foundation/bs_string_helper.h"
#include "platform/log/bl_log.h"

namespace fs {

namespace {

// Largest positioned read of one run.
constexpr size_t MAX_READ_BUF = 1048576;

bs::BsStatus SliceSizeStatus(int32_t slice_size) {
  if (slice_size >= 0 && slice_size <= kMaxBitmapSliceSize) return bs::BsStatusOk;
  return bs::BsStatus(BS_ERROR_PARAM, "invalid slice size(%d)", slice_size);
}

// The bit map of a hex text; null (and logged) when it decodes to nothing.
std::unique_ptr<bs::BitMap> DecodeBitmap(const std::string& hex_bitmap, bs::BsStatus* s) {
  std::string bytes = bs::string_helper::hex_to_binary_string(hex_bitmap.data(), hex_bitmap.size());
  if (bytes.empty()) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "invalid hex_bitmap %s\n", hex_bitmap.c_str());
    *s = bs::BsStatus(BS_ERROR_PARAM, "invalid hex string.");
    return nullptr;
  }
  *s = bs::BsStatusOk;
  return std::unique_ptr<bs::BitMap>(new bs::BitMap(bytes));
}

// The checks and opening both readers' Init share: a valid slice size, the
// bit map of the hex text, then a positioned reader of the target.
bs::BsStatus OpenBitmapTarget(int32_t slice_size, const std::string& hex_bitmap, const std::string& fname,
                              std::unique_ptr<bs::BitMap>* bit_map,
                              std::unique_ptr<bs::FileRandomReader>* reader) {
  bs::BsStatus s = SliceSizeStatus(slice_size);
  if (s.Failure()) return s;
  *bit_map = DecodeBitmap(hex_bitmap, &s);
  if (s.Failure()) return s;
  bs::BsFileSystem file_system;
  bs::FileRandomReader* made = nullptr;
  s = file_system.MakeRandomReader(fname, made);
  if (s.Failure()) return s;
  reader->reset(made);
  return bs::BsStatusOk;
}

// True when no byte exists at `offset`: the target ends there.
bool EndsAt(bs::FileRandomReader* reader, int64_t offset) {
  char probe = 0;
  int64_t count = 0;
  return reader->Read(&probe, 1, offset, count).Ok() && count == 0;
}

bs::BsStatus Produce(const bs::BitMap* bit_map, bs::FileRandomReader* reader,
                     BitMapTargetAsyncReader::DataQueue* queue, int32_t slice_size, CallMemory* memory) {
  // No slice, no message: a size of 0 marks nothing to send.
  if (slice_size == 0) return bs::BsStatusIOF;
  bs::BsStatus s = SliceSizeStatus(slice_size);
  if (s.Failure()) return s;
  const size_t slice = static_cast<size_t>(slice_size);
  const size_t buf_size = std::max(MAX_READ_BUF, slice);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[buf_size]);
  if (!buf) return bs::BsStatus(BS_ERROR_ENOMEM, "no memory for a read buffer of %lu bytes", buf_size);
  const size_t max_slices = buf_size / slice;

  size_t pos = 0;
  for (;;) {
    int64_t run_len = 0;
    int64_t run_off = 0;
    s = getValidReadSize(bit_map, pos, max_slices, slice_size, &run_len, &run_off);
    if (s.Failure()) return s;
    int64_t count = 0;
    s = BitMapTargetAsyncReader::readData(reader, buf.get(), static_cast<size_t>(run_len), run_off, slice_size,
                                          count);
    if (s.Failure()) return s;
    // Only the last slice may be cut short by the end of the target; a
    // marked slice with no byte at all lies past the end.
    if (run_len - count >= slice_size) {
      return bs::BsStatus(-1, "offset(%lu) read_len(%lu) is not equal to out_len(%lu)",
                          static_cast<unsigned long>(run_off), static_cast<unsigned long>(run_len),
                          static_cast<unsigned long>(count));
    }
    for (int64_t at = 0; at < count; at += slice_size) {
      const size_t len = static_cast<size_t>(std::min<int64_t>(slice_size, count - at));
      // Closed only by the consumer's side, which takes nothing more.
      if (memory != nullptr && !memory->Acquire(static_cast<int64_t>(len))) return bs::BsStatusIOF;
      BitMapTargetAsyncReader::Data data;
      data.offset = run_off + at;
      data.buf.assign(buf.get() + at, len);
      s = queue->Put(data);
      if (s.Failure()) return s;
    }
  }
}

}  // namespace

constexpr size_t BitMapTargetAsyncReader::QUEUE_SIZE;

bs::BsStatus getValidReadSize(const bs::BitMap* bit_map, size_t& cur_pos, size_t max_slices, int32_t slice_size,
                              int64_t* len, int64_t* offset) {
  *len = 0;
  size_t count = 0;
  while (cur_pos < bit_map->Size()) {
    if (!bit_map->Test(cur_pos)) {
      ++cur_pos;
      if (*len != 0) return bs::BsStatusOk;
      continue;
    }
    *len += slice_size;
    if (count == 0) *offset = static_cast<int64_t>(cur_pos) * slice_size;
    ++count;
    ++cur_pos;
    if (count >= max_slices) return bs::BsStatusOk;
  }
  return count > 0 ? bs::BsStatusOk : bs::BsStatusIOF;
}

BitMapTargetAsyncReader::BitMapTargetAsyncReader(int32_t slice_size)
    : _queue(QUEUE_SIZE), _slice_size(slice_size) {}

BitMapTargetAsyncReader::~BitMapTargetAsyncReader() {
  _memory.Close();
  _queue.Close(bs::BsStatusIOF);
  if (_async_reader.valid()) _async_reader.wait();
}

bs::BsStatus BitMapTargetAsyncReader::Init(const std::string& hex_bitmap, const std::string& fname) {
  bs::BsStatus s = OpenBitmapTarget(_slice_size, hex_bitmap, fname, &_bit_map, &_reader);
  if (s.Failure()) return s;
  return _Start();
}

bs::BsStatus BitMapTargetAsyncReader::Init(const std::string& hex_bitmap, bs::FileRandomReader* reader) {
  _reader.reset(reader);
  bs::BsStatus s = SliceSizeStatus(_slice_size);
  if (s.Failure()) return s;
  _bit_map = DecodeBitmap(hex_bitmap, &s);
  if (s.Failure()) return s;
  return _Start();
}

bs::BsStatus BitMapTargetAsyncReader::_Start() {
  try {
    // A thread of its own: a deferred task would run only inside Read's
    // wait and never overlap reading with sending.
    _async_reader =
        std::async(std::launch::async, asyncRead, _bit_map.get(), _reader.get(), &_queue, _slice_size, &_memory);
  } catch (const std::system_error& e) {
    return bs::BsStatus(BS_ERROR_BAD_STATUS, "can not start the reader thread: %s", e.what());
  }
  return bs::BsStatusOk;
}

bs::BsStatus BitMapTargetAsyncReader::Read(int64_t* offset, std::string* buf) {
  _memory.Release(_taken);
  _taken = 0;
  Data data;
  bs::BsStatus s = _queue.Get(data);
  if (s.Ok()) {
    *offset = data.offset;
    _taken = static_cast<int64_t>(data.buf.size());
    buf->swap(data.buf);
  }
  return s;
}

bs::BsStatus BitMapTargetAsyncReader::asyncRead(const bs::BitMap* bit_map, bs::FileRandomReader* reader,
                                                DataQueue* queue, int32_t slice_size, CallMemory* memory) {
  pthread_setname_np(pthread_self(), "tl-bitmap");
  bs::BsStatus s;
  try {
    s = Produce(bit_map, reader, queue, slice_size, memory);
  } catch (const std::bad_alloc&) {
    s = bs::BsStatus(BS_ERROR_ENOMEM, "no memory for a slice of %d bytes", slice_size);
  }
  // Always closed, so that the consumer's Read ends whatever happened here.
  queue->Close(s);
  return s;
}

bs::BsStatus BitMapTargetAsyncReader::readData(bs::FileRandomReader* reader, char* buf, size_t len, int64_t offset,
                                               int32_t slice_size, int64_t& out_len) {
  out_len = 0;
  bs::BsStatus s = reader->Read(buf, len, offset, out_len);
  if (s.Ok() && out_len == static_cast<int64_t>(len)) return s;
  if (s.Failure()) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "read data offset(%lu) len(%lu) failed: %s.",
             static_cast<unsigned long>(offset), static_cast<unsigned long>(len), s.ErrorDesc().c_str());
  } else {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "read data offset(%lu) len(%lu) expected(%lu) is abnormal.",
             static_cast<unsigned long>(offset), static_cast<unsigned long>(len),
             static_cast<unsigned long>(out_len));
  }
  out_len = 0;
  if (slice_size <= 0) return bs::BsStatus(BS_ERROR_PARAM, "invalid slice size(%d)", slice_size);
  const size_t slice = static_cast<size_t>(slice_size);
  for (size_t pos = 0; pos < len; pos += slice) {
    const size_t want = std::min(slice, len - pos);
    const int64_t slice_off = offset + static_cast<int64_t>(pos);
    int64_t count = 0;
    s = reader->Read(buf + pos, want, slice_off, count);
    if (s.Failure()) return s;
    if (count == static_cast<int64_t>(want)) {
      out_len += count;
      continue;
    }
    // A short slice is the end of the target only when nothing follows it.
    if (count < static_cast<int64_t>(want) && EndsAt(reader, slice_off + count)) {
      out_len += count;
      return bs::BsStatusOk;
    }
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "retry read data offset(%lu) len(%u) expected(%lu) is abnormal.",
             static_cast<unsigned long>(slice_off), static_cast<unsigned>(slice_size),
             static_cast<unsigned long>(count));
    return bs::BsStatus(-1, "retry read data offset(%lu) read_len(%lu) is not equal to out_len(%lu)",
                        static_cast<unsigned long>(slice_off), static_cast<unsigned long>(slice),
                        static_cast<unsigned long>(count));
  }
  return bs::BsStatusOk;
}

BitMapTargetReader::BitMapTargetReader(int32_t slice_size) : _slice_size(slice_size), _cur_pos(0) {
  // An invalid size allocates nothing; Init then refuses it.
  if (SliceSizeStatus(slice_size).Ok()) _buf.reset(new char[slice_size > 0 ? slice_size : 1]);
}

BitMapTargetReader::~BitMapTargetReader() = default;

bs::BsStatus BitMapTargetReader::Init(const std::string& hex_bitmap, const std::string& fname) {
  return OpenBitmapTarget(_slice_size, hex_bitmap, fname, &_bit_map, &_reader);
}

bs::BsStatus BitMapTargetReader::Read(int64_t* offset, std::string* buf) {
  buf->clear();
  if (!_bit_map || !_reader) return bs::BsStatus(BS_ERROR_BAD_STATUS, "the reader is not initialised");
  while (_cur_pos < _bit_map->Size() && !_bit_map->Test(_cur_pos)) ++_cur_pos;
  if (_cur_pos >= _bit_map->Size()) return bs::BsStatusIOF;
  *offset = static_cast<int64_t>(_cur_pos) * _slice_size;
  ++_cur_pos;
  return _reader->Read(*buf, static_cast<size_t>(_slice_size), *offset);
}

}  // namespace fs
