// Fingerprint and hash-pool throughput on 131072-byte chunks, with memcpy
// of the same buffer as the memory ceiling.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/dedup/bs_dedup_chunk.h"
#include "foundation/dedup/bs_dedup_hash_instance.h"
#include "foundation/dedup/bs_murmur3.h"

namespace {

const size_t kChunk = 131072;

std::string Pattern() {
  std::string s(kChunk, '\0');
  for (size_t i = 0; i < kChunk; ++i) {
    s[i] = static_cast<char>((i * 31 + 7) & 0xff);
  }
  return s;
}

void BM_Fingerprint(benchmark::State& state) {
  std::string data = Pattern();
  uint8_t out[16];
  for (auto _ : state) {
    bs::CalcMurMur3(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(BM_Fingerprint);

void BM_Memcpy(benchmark::State& state) {
  std::string data = Pattern();
  std::string dst(kChunk, '\0');
  for (auto _ : state) {
    std::memcpy(&dst[0], data.data(), kChunk);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(BM_Memcpy);

// Each submitting thread hands the process-wide pool batches of four
// chunks, as a download's hashing thread does.
void BM_HashPool(benchmark::State& state) {
  std::string data = Pattern();
  bs::DedupChunks chunks;
  for (int i = 0; i < 4; ++i) {
    bs::DedupChunk* c =
        bs::DedupChunk::MallocChunk(kChunk, int64_t(i) * kChunk);
    c->Put(data.data(), c->AssignOff(), kChunk);
    chunks.push_back(c);
  }
  bs::DedupHashInstance& pool = bs::DedupHashInstance::Instance();
  for (auto _ : state) {
    pool.CalcFp(chunks);
    benchmark::DoNotOptimize(chunks[0]->Fp());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 4);
  state.SetBytesProcessed(int64_t(state.iterations()) * 4 * kChunk);
  bs::SafeFreeChunks(chunks);
}
BENCHMARK(BM_HashPool)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
