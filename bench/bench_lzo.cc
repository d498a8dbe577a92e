// LZO1X-1 compress and decompress throughput on 131072-byte slices.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "foundation/bs_compress.h"

namespace {

const size_t kSlice = 131072;

std::string Slice(bool compressible) {
  std::string s(kSlice, '\0');
  std::mt19937 rng(42);
  if (compressible) {
    const char* words[] = {"block ", "chunk ", "slice ", "volume ", "\n"};
    s.clear();
    while (s.size() < kSlice) s += words[rng() % 5];
    s.resize(kSlice);
  } else {
    for (char& c : s) c = static_cast<char>(rng());
  }
  return s;
}

std::unique_ptr<bs::BsCompress> Make() {
  bs::BsCompress* c = nullptr;
  bs::MakeCompress("lzo", "lzo1x_1", c);
  return std::unique_ptr<bs::BsCompress>(c);
}

const uint8_t* U8(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

void BM_LzoCompress(benchmark::State& state) {
  auto lzo = Make();
  std::string in = Slice(state.range(0) != 0), out;
  for (auto _ : state) {
    lzo->Compress(U8(in), in.size(), &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSlice));
  state.counters["ratio"] = static_cast<double>(out.size()) / kSlice;
}
BENCHMARK(BM_LzoCompress)->ArgName("compressible")->Arg(1)->Arg(0);

void BM_LzoUncompress(benchmark::State& state) {
  auto lzo = Make();
  std::string in = Slice(state.range(0) != 0), packed, out;
  lzo->Compress(U8(in), in.size(), &packed);
  for (auto _ : state) {
    lzo->Uncompress(U8(packed), packed.size(), kSlice, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSlice));
}
BENCHMARK(BM_LzoUncompress)->ArgName("compressible")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
