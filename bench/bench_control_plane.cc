// Authenticated control-plane GETs against the loopback daemon double, with
// the challenge cached and with a fetch before every request, from 1 and 8
// threads; beside them the curl command doing the same request, once per
// process (what a script would do) and 100 per process (the double closes
// every connection, so each request still connects anew).
// Counters: median latency of one call in microseconds (the mean of the
// threads' medians) and requests per second of all threads together.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "controlplane/nv_backupd_proxy.h"
#include "controlplane/nv_proxy_settings.h"
#include "platform/bl_function.h"
#include "platform/crypto/bl_passphrase.h"
#include "support/daemon_double.h"

namespace {

const char kPath[] = "/zq/r/v2/storage/pools";
const char kReply[] = "{\"total\":1,\"rows\":[{\"uuid\":\"p\"}]}";

daemon_double::DaemonDouble* Double() {
  static daemon_double::DaemonDouble* d = [] {
    daemon_double::Options o;
    const bl::secure_string p = bl::GetPassphrase();
    o.passphrase.assign(p.data(), p.size());
    o.keep_log = false;
    auto* dd = new daemon_double::DaemonDouble(o);
    if (!dd->Start()) abort();
    dd->Route("GET", kPath, daemon_double::JsonReply(kReply));
    const std::string conf = "/tmp/bench_control_plane.conf";
    std::ofstream(conf) << "control_server_ip = 127.0.0.1\nbackupd_port = "
                        << dd->port() << "\n";
    nv_proxy_settings::SetConfigFile(conf);
    return dd;
  }();
  return d;
}

double Median(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

template <typename F>
void Timed(benchmark::State& state, F f) {
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!f()) state.SkipWithError("request failed");
    us.push_back(std::chrono::duration<double, std::micro>(
                     std::chrono::steady_clock::now() - t0)
                     .count());
  }
  state.counters["median_us"] =
      benchmark::Counter(Median(us), benchmark::Counter::kAvgThreads);
  state.counters["req_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_NvGetCachedChallenge(benchmark::State& state) {
  Double();
  NvBackupdProxy p("");
  p.NvGet(kPath, nullptr, nullptr);  // fills the cache
  UrlParams q = {{"scope", "all"}};
  Timed(state, [&] {
    std::string out;
    return p.NvGet(kPath, &q, &out) && out == kReply;
  });
}
BENCHMARK(BM_NvGetCachedChallenge)->Threads(1)->Threads(8)->UseRealTime();

void BM_NvGetFetchEachTime(benchmark::State& state) {
  Double();
  NvBackupdProxy p("");
  UrlParams q = {{"scope", "all"}};
  Timed(state, [&] {
    p.SetChallengeKey("");  // class-wide: other threads refetch too
    std::string out;
    return p.NvGet(kPath, &q, &out) && out == kReply;
  });
}
BENCHMARK(BM_NvGetFetchEachTime)->Threads(1)->Threads(8)->UseRealTime();

std::string CurlCommand(int count) {
  daemon_double::DaemonDouble* d = Double();
  NvBackupdProxy p("");
  const std::string auth = p._GetAuthHeader();  // a valid cached challenge
  std::string cmd = "curl -s -H " +
                    bl::BlFunction::ShellQuote("X-Backupd-Local-Auth: " + auth) +
                    " -H 'X-Legacy-Norvane: true'";
  const std::string url = "'http://127.0.0.1:" + std::to_string(d->port()) +
                          kPath + "?scope=all'";
  for (int i = 0; i < count; ++i) cmd += " " + url;
  return cmd + " >/dev/null";
}

void BM_CurlProcessPerRequest(benchmark::State& state) {
  const std::string cmd = CurlCommand(1);
  Timed(state, [&] { return system(cmd.c_str()) == 0; });
}
BENCHMARK(BM_CurlProcessPerRequest)->Threads(1)->Threads(8)->UseRealTime();

void BM_Curl100RequestsPerProcess(benchmark::State& state) {
  const std::string cmd = CurlCommand(100);
  Timed(state, [&] { return system(cmd.c_str()) == 0; });
  state.counters["req_per_s"] = benchmark::Counter(
      100.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Curl100RequestsPerProcess)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
