// Helpers of the store format tests: slice contents, little-endian bytes
// written independently of the code under test, and whole-version writes
// and reads through the public interfaces. Not thread-safe.
#ifndef TREMLOW_TESTS_STORE_STORE_TEST_UTIL_H_
#define TREMLOW_TESTS_STORE_STORE_TEST_UTIL_H_

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/bs_compress.h"
#include "foundation/bs_status.h"
#include "foundation/dedup/bs_fingerprint.h"
#include "foundation/dedup/bs_murmur3.h"
#include "store/bitmap_file.h"
#include "store/file_def.h"
#include "store/file_reader.h"
#include "store/file_writer.h"

namespace store_test {

// One version of `name` in the store folder `dir` + "/store".
inline fs::TransmitFileInfo VersionInfo(const std::string& dir, const std::string& name, int slice,
                                        int data_type, int flag, int64_t ts) {
  fs::TransmitFileInfo info;
  info.local_base_path = dir + "/store";
  info.file_name = name;
  info.slice_size = slice;
  info.data_type = data_type;
  info.flag = flag;
  info.timestamp = ts;
  return info;
}

inline std::string Le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

inline std::string Le64(uint64_t v) { return Le32(static_cast<uint32_t>(v)) + Le32(static_cast<uint32_t>(v >> 32)); }

// A header as the stores must write it.
inline std::string Header(uint32_t version, uint32_t type, uint32_t compress, uint32_t slice, int64_t ts) {
  return std::string("\x04\x03\x02\x01", 4) + Le32(version) + Le32(type) + Le32(compress) + Le32(slice) + Le32(0) +
         Le64(static_cast<uint64_t>(ts));
}

// Text that LZO shrinks well.
inline std::string Compressible(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"block ", "chunk ", "slice ", "volume ", "\n"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += kWords[rng() % 5];
  s.resize(n);
  return s;
}

// Bytes that LZO cannot shrink.
inline std::string Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The LZO1X-1 form of `data`, as the stores make it.
inline std::string Lzo(const std::string& data) {
  bs::BsCompress* c = nullptr;
  bs::MakeCompress("lzo", "lzo1x_1", c);
  std::unique_ptr<bs::BsCompress> owned(c);
  std::string out;
  if (owned) owned->Compress(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &out);
  return out;
}

inline fs::MetaDataHash Hash(const bs::FingerPrint& fp) {
  fs::MetaDataHash h;
  h.x[0] = fp.x[0];
  h.x[1] = fp.x[1];
  return h;
}

inline fs::MetaDataHash HashOf(const std::string& data) {
  uint8_t digest[16];
  bs::CalcMurMur3(data.data(), data.size(), digest);
  return Hash(bs::FingerPrint::FromBytes(digest));
}

// The 40 bytes of a record as they must lie on disk.
inline std::string Record(const std::string& data, int64_t ts, uint64_t offset, uint32_t len, uint32_t reserve = 0) {
  uint8_t digest[16];
  bs::CalcMurMur3(data.data(), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), 16) + Le64(static_cast<uint64_t>(ts)) + Le64(offset) +
         Le32(len) + Le32(reserve);
}

// One slice handed to a FileWriter: its bytes, or a zero slice.
struct Slice {
  std::string data;
  bool zero = false;
};

// Init, WriteData per slice, Close; the first failure.
inline bs::BsStatus WriteVersion(const fs::TransmitFileInfo& info, const std::vector<Slice>& slices) {
  fs::FileWriter writer;
  bs::BsStatus s = writer.Init(info);
  for (size_t i = 0; s.Ok() && i < slices.size(); ++i) {
    fs::MetaData meta;
    meta.hash = slices[i].zero ? Hash(bs::FingerPrint::ZeroFp(info.slice_size)) : HashOf(slices[i].data);
    s = writer.WriteData(meta, slices[i].data, slices[i].zero);
  }
  bs::BsStatus closed = writer.Close();
  return s.Failure() ? s : closed;
}

// Init, then GetData to the end: BsStatusOk after a clean end, else the
// failure. Zero slices come back as slice_size zero bytes.
inline bs::BsStatus ReadVersion(const fs::TransmitFileInfo& info, std::vector<std::string>* out) {
  fs::FileReader reader;
  bs::BsStatus s = reader.Init(info);
  if (s.Failure()) return s;
  for (;;) {
    std::string data;
    bool is_zero = false;
    s = reader.GetData(data, is_zero);
    if (s == bs::BsStatusIOF) return bs::BsStatusOk;
    if (s.Failure()) return s;
    out->push_back(is_zero ? std::string(static_cast<size_t>(info.slice_size), '\0') : data);
  }
}

// One slice of a bitmap read.
struct Got {
  int64_t offset;
  std::string data;
};

// MakerReader, then Read to the end: BsStatusOk after a clean end.
inline bs::BsStatus ReadBitmap(const fs::TransmitFileInfo& info, std::vector<Got>* out) {
  fs::BitmapBackupReader* made = nullptr;
  bs::BsStatus s = fs::BitmapBackupMaker::MakerReader(info, made);
  if (s.Failure()) return s;
  std::unique_ptr<fs::BitmapBackupReader> reader(made);
  for (;;) {
    Got g;
    s = reader->Read(&g.offset, &g.data);
    if (s == bs::BsStatusIOF) return bs::BsStatusOk;
    if (s.Failure()) return s;
    out->push_back(g);
  }
}

// MakeWriter, Write of each slice at its target offset, Close, WriteMeta.
inline bs::BsStatus WriteBitmapVersion(const fs::TransmitFileInfo& info, const std::string& hex,
                                       const std::vector<std::pair<size_t, std::string>>& slices) {
  fs::BitmapBackupWriter* made = nullptr;
  bs::BsStatus s = fs::BitmapBackupMaker::MakeWriter(info, made);
  if (s.Failure()) return s;
  std::unique_ptr<fs::BitmapBackupWriter> writer(made);
  for (size_t i = 0; s.Ok() && i < slices.size(); ++i) s = writer->Write(slices[i].first, slices[i].second);
  bs::BsStatus closed = writer->Close();
  if (s.Ok()) s = closed;
  if (s.Ok()) s = fs::BitmapBackupMaker::WriteMeta(info, hex);
  return s;
}

}  // namespace store_test

#endif  // TREMLOW_TESTS_STORE_STORE_TEST_UTIL_H_
