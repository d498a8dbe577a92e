// Digest, base64 and envelope throughput. MD5 and SHA-256 run over a 64 MiB
// buffer beside md5sum and sha256sum of the same bytes (from a file in the
// page cache, process start included) as anchors of the same run; the
// 64 MiB cases run on wall time, since the tools run in child processes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/crypto/bl_aes.h"
#include "platform/crypto/bl_base64.h"
#include "platform/crypto/bl_md5.h"

namespace {

const size_t kBig = 64u << 20;
const size_t kCodec = 1u << 20;

const std::string& Data() {
  static const std::string data = [] {
    std::string s(kBig, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < kBig; i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      memcpy(&s[i], &x, 8);
    }
    return s;
  }();
  return data;
}

// The data as a file under /tmp, removed at exit.
const std::string& DataFile() {
  static const std::string path = [] {
    char dir[] = "/tmp/bench_digest_XXXXXX";
    if (mkdtemp(dir) == nullptr) return std::string();
    std::string p = std::string(dir) + "/data";
    FILE* f = fopen(p.c_str(), "wb");
    if (f == nullptr) return std::string();
    fwrite(Data().data(), 1, Data().size(), f);
    fclose(f);
    static std::string cleanup_dir = dir;
    atexit([] {
      unlink((cleanup_dir + "/data").c_str());
      rmdir(cleanup_dir.c_str());
    });
    return p;
  }();
  return path;
}

void RunTool(benchmark::State& state, const char* tool) {
  const std::string& path = DataFile();
  if (path.empty()) {
    state.SkipWithError("no data file");
    return;
  }
  std::string cmd = std::string(tool) + " " + path + " > /dev/null";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("tool failed");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}

void BM_GetDataMd5(benchmark::State& state) {
  const std::string& d = Data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(bl::BlMd5::GetDataMd5(d.data(), static_cast<int>(d.size())));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}
BENCHMARK(BM_GetDataMd5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetFileMd5(benchmark::State& state) {
  const std::string& path = DataFile();
  for (auto _ : state) benchmark::DoNotOptimize(bl::BlMd5::GetFileMd5(path));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}
BENCHMARK(BM_GetFileMd5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5sumCommand(benchmark::State& state) { RunTool(state, "md5sum"); }
BENCHMARK(BM_Md5sumCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetStringMd5(benchmark::State& state) {
  const std::string& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(bl::BlMd5::GetStringMd5(d));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}
BENCHMARK(BM_GetStringMd5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetDataSha256(benchmark::State& state) {
  const std::string& d = Data();
  char out[32];
  for (auto _ : state) {
    bl::BlMd5::GetDataSha256(d.data(), static_cast<int>(d.size()), out, sizeof(out));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}
BENCHMARK(BM_GetDataSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sumCommand(benchmark::State& state) { RunTool(state, "sha256sum"); }
BENCHMARK(BM_Sha256sumCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Base64Encode(benchmark::State& state) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(Data().data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(bl::BlBase64::Encode(p, static_cast<int>(kCodec)));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCodec));
}
BENCHMARK(BM_Base64Encode);

// Bytes per second of decoded output.
void BM_Base64Decode(benchmark::State& state) {
  std::string text = bl::BlBase64::Encode(
      reinterpret_cast<const unsigned char*>(Data().data()), static_cast<int>(kCodec));
  std::vector<char> out(kCodec);
  for (auto _ : state) {
    int n = bl::BlBase64::Decode(text, out.data(), static_cast<int>(out.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCodec));
}
BENCHMARK(BM_Base64Decode);

// The memory ceiling for the codecs.
void BM_Memcpy(benchmark::State& state) {
  std::vector<char> out(kCodec);
  for (auto _ : state) {
    memcpy(out.data(), Data().data(), kCodec);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCodec));
}
BENCHMARK(BM_Memcpy);

// One stored credential written and read back, as a configuration key does.
void BM_EnvelopeRoundTrip(benchmark::State& state) {
  bl::BlAES aes;
  bl::secure_string secret("a database password");
  for (auto _ : state) {
    std::string env = aes.Encrypt(secret);
    bl::secure_string back = aes.Decrypt(env);
    if (back != secret) {
      state.SkipWithError("round trip failed");
      return;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_EnvelopeRoundTrip);

}  // namespace

BENCHMARK_MAIN();
