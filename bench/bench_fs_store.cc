// Throughput of the two store formats over one source file per kind of data
// (compressible text and random bytes, 1 GiB each by default, read once
// beforehand so that they sit in the page cache), beside `cat` of the same
// source as the anchor of this run:
//  - versioned store: write and read of a full version, raw and with LZO,
//    and of a data type 3 version in which every tenth slice changed;
//  - bitmap store: V1 and V2 write and read of every slice, and a read
//    across three versions.
// Each case is one pass (one iteration); MB/s is bytes of the source per
// second. `cat` into a new file is the anchor of the writes. Cases run in
// order, each read after its write; a write first drops the versions that
// no later case reads.
//
// Run with --benchmark_repetitions=3 and take the medians: on a virtual
// machine the first pass into memory the host has taken back pays for its
// page faults.
//
// TREMLOW_STORE_BENCH_MB sets the source size in MiB; TREMLOW_STORE_BENCH_DIR
// the scratch directory (default /tmp), where "tremlow-store-bench" is made
// and removed at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "dataservice/fs_file.h"
#include "foundation/bs_file_stream.h"
#include "foundation/bs_file_system.h"
#include "foundation/dedup/bs_fingerprint.h"
#include "foundation/dedup/bs_murmur3.h"
#include "platform/log/bl_log.h"
#include "platform/log/bl_log_manager.h"
#include "platform/sync/bl_singleton.h"
#include "store/bitmap_file.h"
#include "store/file_def.h"
#include "store/file_reader.h"
#include "store/file_writer.h"

namespace {

constexpr int kSlice = 131072;

struct Setup {
  std::string dir;
  int64_t bytes = 0;
};

Setup& Env() {
  static Setup setup = [] {
    Setup s;
    const char* mb = getenv("TREMLOW_STORE_BENCH_MB");
    s.bytes = (mb != nullptr ? atoll(mb) : 1024) * 1024 * 1024;
    const char* dir = getenv("TREMLOW_STORE_BENCH_DIR");
    s.dir = std::string(dir != nullptr ? dir : "/tmp") + "/tremlow-store-bench";
    return s;
  }();
  return setup;
}

std::string Source(const std::string& kind) { return Env().dir + "/source-" + kind; }

// Writes the source of `kind` once, then reads it so that it is cached.
void MakeSource(const std::string& kind) {
  std::error_code ec;
  std::filesystem::create_directories(Env().dir, ec);
  std::string path = Source(kind);
  if (std::filesystem::exists(path, ec) && static_cast<int64_t>(std::filesystem::file_size(path, ec)) == Env().bytes)
    return;
  bs::BsFileSystem file_system;
  bs::FileSeqWriter* made = nullptr;
  if (file_system.MakeSeqWriter(path, 3, made).Failure()) abort();
  std::unique_ptr<bs::FileSeqWriter> writer(made);
  std::mt19937_64 rng(7);
  std::string block(kSlice, '\0');
  static const char* const kWords[] = {"block ", "chunk ", "slice ", "volume ", "data ", "\n"};
  for (int64_t done = 0; done < Env().bytes; done += kSlice) {
    if (kind == "random") {
      for (size_t i = 0; i < block.size(); i += 8) {
        uint64_t v = rng();
        memcpy(&block[i], &v, 8);
      }
    } else {
      block.clear();
      while (block.size() < static_cast<size_t>(kSlice)) block += kWords[rng() % 6];
      block.resize(kSlice);
    }
    if (writer->Write(block.data(), block.size()).Failure()) abort();
  }
  if (writer->Close().Failure()) abort();
}

// Calls `fn` with each slice of the source and its index.
template <typename Fn>
void ForEachSlice(const std::string& kind, Fn fn) {
  bs::BsFileSystem file_system;
  bs::FileSeqReader* made = nullptr;
  if (file_system.MakeSeqReader(Source(kind), made).Failure()) abort();
  std::unique_ptr<bs::FileSeqReader> reader(made);
  std::string slice(kSlice, '\0');
  for (size_t i = 0;; ++i) {
    size_t got = 0;
    bs::BsStatus s = reader->Read(&slice[0], slice.size(), got);
    if (s == bs::BsStatusIOF) return;
    if (s.Failure()) abort();
    slice.resize(got);
    fn(i, slice);
    slice.resize(kSlice);
  }
}

fs::MetaDataHash HashOf(const std::string& data) {
  uint8_t digest[16];
  bs::CalcMurMur3(data.data(), data.size(), digest);
  bs::FingerPrint fp = bs::FingerPrint::FromBytes(digest);
  fs::MetaDataHash h;
  h.x[0] = fp.x[0];
  h.x[1] = fp.x[1];
  return h;
}

fs::TransmitFileInfo Info(int data_type, int flag, int64_t ts) {
  fs::TransmitFileInfo info;
  info.local_base_path = Env().dir + "/store";
  info.file_name = "f";
  info.slice_size = kSlice;
  info.data_type = data_type;
  info.flag = flag;
  info.timestamp = ts;
  return info;
}

// Removes every version but those in `keep`, so that the page cache holds
// only what the next cases read.
void ClearStore(const std::vector<int64_t>& keep) {
  std::error_code ec;
  std::filesystem::create_directories(Env().dir + "/store", ec);
  for (const auto& entry : std::filesystem::directory_iterator(Env().dir + "/store", ec)) {
    bool kept = false;
    for (int64_t ts : keep) kept = kept || entry.path().filename() == std::to_string(ts);
    if (!kept) std::filesystem::remove_all(entry.path(), ec);
  }
}

void Done(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Env().bytes);
}

void BM_Cat(benchmark::State& state, std::string kind) {
  MakeSource(kind);
  std::string cmd = "cat '" + Source(kind) + "' > /dev/null";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
  }
  Done(state);
}

// The anchor of the writes: `cat` of the source into a new file.
void BM_CatToFile(benchmark::State& state, std::string kind) {
  MakeSource(kind);
  ClearStore({});
  std::string copy = Env().dir + "/store/copy";
  std::string cmd = "cat '" + Source(kind) + "' > '" + copy + "'";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
  }
  Done(state);
  ClearStore({});
}

// Versions by timestamp: 1 raw compressible, 2 LZO compressible, 3 raw
// random, 4 LZO random, 5 type 3 over 3.
int64_t FullTs(const std::string& kind, bool lzo) { return (kind == "random" ? 3 : 1) + (lzo ? 1 : 0); }

void BM_VersionWrite(benchmark::State& state, std::string kind, bool lzo) {
  MakeSource(kind);
  const int64_t ts = FullTs(kind, lzo);
  ClearStore({});
  for (auto _ : state) {
    fs::FileWriter writer;
    if (writer.Init(Info(fs::FS_BACKUP_FULL, lzo ? fs::FS_FILE_FLAG_COMPRESS_LZO1X_1 : 0, ts)).Failure()) abort();
    ForEachSlice(kind, [&](size_t, const std::string& slice) {
      fs::MetaData meta;
      meta.hash = HashOf(slice);
      if (writer.WriteData(meta, slice, false).Failure()) abort();
    });
    if (writer.Close().Failure()) abort();
  }
  Done(state);
}

void ReadVersion(const fs::TransmitFileInfo& info) {
  fs::FileReader reader;
  if (reader.Init(info).Failure()) abort();
  std::string data;
  bool is_zero = false;
  bs::BsStatus s;
  while ((s = reader.GetData(data, is_zero)).Ok()) benchmark::DoNotOptimize(data.data());
  if (s != bs::BsStatusIOF) abort();
}

void BM_VersionRead(benchmark::State& state, std::string kind, bool lzo) {
  const int64_t ts = FullTs(kind, lzo);
  for (auto _ : state) ReadVersion(Info(fs::FS_BACKUP_FULL, lzo ? fs::FS_FILE_FLAG_COMPRESS_LZO1X_1 : 0, ts));
  Done(state);
}

// Every slice is read and fingerprinted; every tenth one differs from
// version 3 and is stored, the others are taken over.
void BM_DiffWrite(benchmark::State& state) {
  ClearStore({3});
  for (auto _ : state) {
    fs::TransmitFileInfo info = Info(fs::FS_BACKUP_DIFF, 0, 5);
    info.compare_timestamp = 3;
    fs::FileWriter writer;
    if (writer.Init(info).Failure()) abort();
    fs::MetaDatas metas;
    while (writer.GetMetaData(metas).Ok()) {
    }
    std::string changed;
    ForEachSlice("random", [&](size_t i, const std::string& slice) {
      const std::string* data = &slice;
      if (i % 10 == 0) {
        changed = slice;
        changed[0] = static_cast<char>(changed[0] ^ 1);
        data = &changed;
      }
      fs::MetaData meta;
      meta.hash = HashOf(*data);
      bs::BsStatus s = i < metas.size() && metas[i].hash == meta.hash ? writer.WriteMeta(metas[i])
                                                                      : writer.WriteData(meta, *data, false);
      if (s.Failure()) abort();
    });
    if (writer.Close().Failure()) abort();
  }
  Done(state);
}

void BM_DiffRead(benchmark::State& state) {
  for (auto _ : state) ReadVersion(Info(fs::FS_BACKUP_DIFF, 0, 5));
  Done(state);
}

// Bitmap versions by timestamp: 11 V1, 12 V2 (every slice), then 21 V1
// (every slice), 22 V2 (every other), 23 V2 (every tenth) read together.
void WriteBitmap(int64_t ts, int flag, size_t every) {
  fs::TransmitFileInfo info = Info(fs::FS_BACKUP_FULL, flag, ts);
  fs::BitmapBackupWriter* made = nullptr;
  if (fs::BitmapBackupMaker::MakeWriter(info, made).Failure()) abort();
  std::unique_ptr<fs::BitmapBackupWriter> writer(made);
  const size_t slices = static_cast<size_t>(Env().bytes / kSlice);
  std::string bits((slices + 7) / 8, '\0');
  ForEachSlice("random", [&](size_t i, const std::string& slice) {
    if (i % every != 0) return;
    bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
    if (writer->Write(i * kSlice, slice).Failure()) abort();
  });
  if (writer->Close().Failure()) abort();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (char c : bits) {
    hex += kHex[(static_cast<unsigned char>(c) >> 4) & 0xf];
    hex += kHex[static_cast<unsigned char>(c) & 0xf];
  }
  if (fs::BitmapBackupMaker::WriteMeta(info, hex).Failure()) abort();
}

void ReadBitmap(const std::vector<int64_t>& list) {
  fs::TransmitFileInfo info = Info(fs::FS_BACKUP_FULL, 0, 0);
  info.hex_bitmap_ts_list = list;
  fs::BitmapBackupReader* made = nullptr;
  if (fs::BitmapBackupMaker::MakerReader(info, made).Failure()) abort();
  std::unique_ptr<fs::BitmapBackupReader> reader(made);
  int64_t offset = 0;
  std::string data;
  bs::BsStatus s;
  while ((s = reader->Read(&offset, &data)).Ok()) benchmark::DoNotOptimize(data.data());
  if (s != bs::BsStatusIOF) abort();
}

void BM_BitmapWrite(benchmark::State& state, int flag, int64_t ts) {
  MakeSource("random");
  ClearStore({});
  for (auto _ : state) WriteBitmap(ts, flag, 1);
  Done(state);
}

void BM_BitmapRead(benchmark::State& state, int64_t ts) {
  for (auto _ : state) ReadBitmap({ts});
  Done(state);
}

void BM_BitmapReadThree(benchmark::State& state) {
  ClearStore({});
  WriteBitmap(21, 0, 1);
  WriteBitmap(22, fs::FS_FILE_FLAG_BACKUP_V2, 2);
  WriteBitmap(23, fs::FS_FILE_FLAG_BACKUP_V2, 10);
  for (auto _ : state) ReadBitmap({21, 22, 23});
  Done(state);
  ClearStore({});
}

void Register() {
  auto one = [](benchmark::internal::Benchmark* b) { b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond); };
  for (std::string kind : {"compressible", "random"}) {
    one(benchmark::RegisterBenchmark(("BM_Cat/" + kind).c_str(), BM_Cat, kind));
    one(benchmark::RegisterBenchmark(("BM_CatToFile/" + kind).c_str(), BM_CatToFile, kind));
    for (bool lzo : {false, true}) {
      std::string name = kind + (lzo ? "/lzo" : "/raw");
      one(benchmark::RegisterBenchmark(("BM_VersionWrite/" + name).c_str(), BM_VersionWrite, kind, lzo));
      one(benchmark::RegisterBenchmark(("BM_VersionRead/" + name).c_str(), BM_VersionRead, kind, lzo));
      // The type 3 version is written against the raw random one.
      if (kind == "random" && !lzo) {
        one(benchmark::RegisterBenchmark("BM_DiffWrite/random/10pct", BM_DiffWrite));
        one(benchmark::RegisterBenchmark("BM_DiffRead/random/10pct", BM_DiffRead));
      }
    }
  }
  one(benchmark::RegisterBenchmark("BM_BitmapWrite/V1", BM_BitmapWrite, 0, 11));
  one(benchmark::RegisterBenchmark("BM_BitmapRead/V1", BM_BitmapRead, 11));
  one(benchmark::RegisterBenchmark("BM_BitmapWrite/V2", BM_BitmapWrite, fs::FS_FILE_FLAG_BACKUP_V2, 12));
  one(benchmark::RegisterBenchmark("BM_BitmapRead/V2", BM_BitmapRead, 12));
  one(benchmark::RegisterBenchmark("BM_BitmapReadThree/V1+V2+V2", BM_BitmapReadThree));
}

// Writes and drops a file of the sources' size, so that the first case
// measured does not pay for the first use of page-cache memory.
void WarmUp() {
  MakeSource("compressible");
  MakeSource("random");
  std::string cmd = "cat '" + Source("random") + "' > '" + Env().dir + "/warm' && rm -f '" + Env().dir + "/warm'";
  if (system(cmd.c_str()) != 0) abort();
}

}  // namespace

int main(int argc, char** argv) {
  // Each version's files are opened with a log line; keep them out of the
  // figures.
  bl::BlSingleton<bl::BlLogManager>::Instance().SetOutputLevel(bl::BL_LOG_ERROR + 1);
  Register();
  benchmark::Initialize(&argc, argv);
  WarmUp();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(Env().dir, ec);
  return 0;
}
