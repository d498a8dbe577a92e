// HTTP client requests per second against the tests' loopback server (GET
// with a 1 KiB reply, POST of 64 KiB), beside the curl command making the
// same requests in one process; the socket wrapper's MB/s over loopback
// with 64 KiB sends beside plain send/recv, and the rate a limited sender
// reaches against its limit.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/net/bl_http_proxy.h"
#include "platform/net/bl_network.h"
#include "support/http_test_server.h"
#include "support/test_temp_dir.h"

namespace {

const size_t kReply = 1024;
const size_t kPostBody = 65536;
const int kSendChunk = 65536;

// One server for the whole run: GET answers 1 KiB, POST answers "ok".
http_test::Server& HttpServer() {
  static http_test::Server* server = [] {
    auto* s = new http_test::Server("127.0.0.1", [](const http_test::Request& r) {
      http_test::Response resp;
      resp.body = r.method == "POST" ? "ok" : std::string(kReply, 'r');
      return resp;
    });
    if (!s->Start()) std::abort();
    return s;
  }();
  return *server;
}

void BM_HttpClientGet1K(benchmark::State& state) {
  int port = HttpServer().port();
  for (auto _ : state) {
    bl::BlHttpProxy proxy("127.0.0.1", port, false);
    std::string body = proxy.Get("/get");
    if (body.size() != kReply || proxy.GetStatusCode() != 0) {
      state.SkipWithError("bad reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpClientGet1K)->UseRealTime();

void BM_HttpClientPost64K(benchmark::State& state) {
  int port = HttpServer().port();
  std::string body(kPostBody, 'p');
  for (auto _ : state) {
    bl::BlHttpProxy proxy("127.0.0.1", port, false);
    if (proxy.Post("/post", body) != "ok") {
      state.SkipWithError("bad reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpClientPost64K)->UseRealTime();

// The curl command, one process making kBatch requests from a config file
// (the server closes every connection, as it does for the client above).
void RunCurl(benchmark::State& state, bool post) {
  const int kBatch = 200;
  TestTempDir dir("bench_curl_");
  std::string cfg = dir.path() + "/urls.cfg";
  std::string data = dir.path() + "/body";
  {
    std::ofstream out(cfg);
    for (int i = 0; i < kBatch; ++i) {
      out << "url = \"http://127.0.0.1:" << HttpServer().port()
          << (post ? "/post" : "/get") << "\"\noutput = \"/dev/null\"\n";
    }
    std::ofstream(data) << std::string(kPostBody, 'p');
  }
  std::string cmd = "curl -s -f -H 'Content-Type: application/json' ";
  if (post) cmd += "--data-binary @'" + data + "' ";
  cmd += "-K '" + cfg + "'";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("curl failed (is it installed?)");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_CurlCommandGet1K(benchmark::State& state) { RunCurl(state, false); }
BENCHMARK(BM_CurlCommandGet1K)->UseRealTime();
void BM_CurlCommandPost64K(benchmark::State& state) { RunCurl(state, true); }
BENCHMARK(BM_CurlCommandPost64K)->UseRealTime();

// A connected pair over 127.0.0.1 whose receiving end a thread drains with
// the static NetRecv until the sender closes.
struct LoopbackStream {
  LoopbackStream() {
    listener.NetInit("127.0.0.1", 0);
    listener.NetListen();
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    getsockname(listener.NetGetFd(), reinterpret_cast<struct sockaddr*>(&ss), &len);
    int port = ntohs(reinterpret_cast<struct sockaddr_in*>(&ss)->sin_port);
    sender.NetSetCommWay(1);
    if (sender.NetConnect("127.0.0.1", port) != 0) std::abort();
    int fd = listener.NetAccept(nullptr);
    drain = std::thread([fd] {
      std::unique_ptr<char[]> buf(new char[kSendChunk]);
      while (bl::BlNetwork::NetRecv(fd, kSendChunk, buf.get(), 0) == 0) {
      }
      close(fd);
    });
  }
  ~LoopbackStream() {
    sender.NetShutdown();
    drain.join();
  }
  bl::BlNetwork listener;
  bl::BlNetwork sender;
  std::thread drain;
};

void BM_NetSend64K(benchmark::State& state) {
  LoopbackStream s;
  std::string chunk(kSendChunk, 's');
  for (auto _ : state) {
    if (s.sender.NetSend(kSendChunk, chunk.data(), false) != 0) {
      state.SkipWithError("send failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kSendChunk);
}
BENCHMARK(BM_NetSend64K)->UseRealTime();

// Plain send() of the same chunks on the same kind of connection.
void BM_RawSend64K(benchmark::State& state) {
  LoopbackStream s;
  std::string chunk(kSendChunk, 's');
  int fd = s.sender.NetGetFd();
  for (auto _ : state) {
    size_t off = 0;
    while (off < chunk.size()) {
      ssize_t n = send(fd, chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL);
      if (n <= 0) std::abort();
      off += static_cast<size_t>(n);
    }
  }
  state.SetBytesProcessed(state.iterations() * kSendChunk);
}
BENCHMARK(BM_RawSend64K)->UseRealTime();

// A sender limited to 32 MiB/s fills three one-second windows; the clock
// stops when the send that opens the fourth window has waited for the
// third to end, since the last window's sends pass at full speed. The
// counter achieved_over_limit is the rate reached divided by the limit.
void BM_NetSendLimited(benchmark::State& state) {
  const uint64_t kLimit = 32ull << 20;
  const int kSends = static_cast<int>(3 * kLimit / kSendChunk);
  std::string chunk(kSendChunk, 's');
  double ratio = 0;
  for (auto _ : state) {
    LoopbackStream s;
    auto start = std::chrono::steady_clock::now();
    s.sender.SetSendLimit(kLimit);
    for (int i = 0; i <= kSends; ++i) s.sender.NetSend(kSendChunk, chunk.data(), false);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ratio = (double(kSends) * kSendChunk / secs) / double(kLimit);
  }
  state.counters["achieved_over_limit"] = ratio;
}
BENCHMARK(BM_NetSendLimited)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
