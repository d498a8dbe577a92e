// Items per second through one queue, one producer and one consumer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>

#include "foundation/bs_channel_queue.h"

namespace {

void BM_ChannelQueueOneToOne(benchmark::State& state) {
  const int64_t kItems = 1 << 16;
  for (auto _ : state) {
    bs::BsChannelQueue<int64_t> q(static_cast<size_t>(state.range(0)));
    std::thread producer([&q, kItems] {
      for (int64_t i = 0; i < kItems; ++i) q.Put(i);
      q.Close(bs::BsStatusIOF);
    });
    int64_t v = 0, sum = 0;
    while (q.Get(v).Ok()) sum += v;
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ChannelQueueOneToOne)->Arg(256)->Arg(512)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
