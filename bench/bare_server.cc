// bare_server: the transfer benchmark's own anchors for what the wire and
// gRPC cost without the service's engine, serving one file on loopback.
//
//   bare_server grpc --port=P --file=F [--tls-cert=C --tls-key=K]
//   bare_server tcp  --port=P --file=F [--tls-cert=C --tls-key=K]
//
// grpc: a DownLoad of only F, answered the way the service answers an
// all-data DownLoad (one DownloadData of 131072 bytes per chunk, its length
// and fingerprint; a zero flag for a chunk of zeros), on the synchronous API
// with gRPC's defaults. Fingerprints are computed once at start-up: this
// measures the stream, not the hashing. Each reply's bytes are read straight
// into the reused message, the least a synchronous server can copy.
//
// tcp: on every connection, after the client's one request byte, the whole
// of F in 131072-byte writes from a mapping faulted in at start-up, then
// the connection closes.
//
// Runs until killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "dataservice/data.grpc.pb.h"
#include "foundation/dedup/bs_fingerprint.h"
#include "transfer_util.h"

namespace {

constexpr int64_t kChunk = 131072;
constexpr int32_t kZeroFlag = 1;

class BareDownload final : public data::DataService::Service {
 public:
  BareDownload(std::string file, std::vector<std::string> fps, int64_t size)
      : file_(std::move(file)),
        fps_(std::move(fps)),
        size_(size),
        zero_fp_(bs::FingerPrint::ZeroFp(static_cast<int32_t>(kChunk)).String()) {}

  grpc::Status DownLoad(grpc::ServerContext*,
                        grpc::ServerReaderWriter<data::DownloadData, data::DownloadFpInfo>* stream) override {
    data::DownloadFpInfo hello;
    if (!stream->Read(&hello)) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no hello");
    if (hello.file_info().fname() != file_) return grpc::Status(grpc::StatusCode::NOT_FOUND, "not served");
    bench::Fd fd(open(file_.c_str(), O_RDONLY));
    if (fd.get() < 0) return grpc::Status(grpc::StatusCode::NOT_FOUND, "cannot open");
    // Reused without Clear: a cleared data field would be zero-filled again
    // by every resize.
    data::DownloadData reply;
    std::string* payload = reply.mutable_data();
    for (size_t i = 0; i < fps_.size(); ++i) {
      const int64_t off = static_cast<int64_t>(i) * kChunk;
      const int64_t len = std::min<int64_t>(kChunk, size_ - off);
      data::FpInfo* fp = reply.mutable_fpinfo();
      fp->set_len(static_cast<int32_t>(len));
      fp->set_fingerprint(fps_[i]);
      if (len == kChunk && fps_[i] == zero_fp_) {
        payload->clear();
        reply.set_flag(kZeroFlag);
      } else {
        reply.set_flag(0);
        payload->resize(static_cast<size_t>(len));
        if (bench::PreadFull(fd.get(), &(*payload)[0], payload->size(), off) != len) {
          return grpc::Status(grpc::StatusCode::DATA_LOSS, "short read");
        }
      }
      if (!stream->Write(reply)) return grpc::Status(grpc::StatusCode::CANCELLED, "write failed");
    }
    return grpc::Status::OK;
  }

 private:
  const std::string file_;
  const std::vector<std::string> fps_;
  const int64_t size_;
  const std::string zero_fp_;
};

int ServeGrpc(int port, const std::string& file, const std::string& cert, const std::string& key) {
  std::vector<std::string> fps;
  int64_t size = 0;
  if (!bench::SliceFps(file, kChunk, &fps, &size)) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
  if (!cert.empty()) {
    grpc::SslServerCredentialsOptions opts;
    grpc::SslServerCredentialsOptions::PemKeyCertPair pair;
    pair.cert_chain = bench::ReadWhole(cert);
    pair.private_key = bench::ReadWhole(key);
    if (pair.cert_chain.empty() || pair.private_key.empty()) {
      std::fprintf(stderr, "cannot read the TLS files\n");
      return 1;
    }
    opts.pem_key_cert_pairs.push_back(pair);
    creds = grpc::SslServerCredentials(opts);
  }
  BareDownload service(file, std::move(fps), size);
  grpc::ServerBuilder builder;
  int bound = 0;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), creds, &bound);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr || bound == 0) {
    std::fprintf(stderr, "cannot listen on port %d\n", port);
    return 1;
  }
  server->Wait();
  return 0;
}

void SendFile(int fd, SSL_CTX* ctx, const bench::MappedFile* file) {
  bench::WireStream s;
  char request = 0;
  if (!s.Attach(fd, ctx, true) || s.Read(&request, 1) != 1) return;
  for (size_t off = 0; off < file->size(); off += kChunk) {
    size_t len = std::min<size_t>(kChunk, file->size() - off);
    if (!s.WriteAll(file->data() + off, len)) return;
  }
}

int ServeTcp(int port, const std::string& file, const std::string& cert, const std::string& key) {
  bench::MappedFile mapped;
  if (!mapped.Open(file)) {
    std::fprintf(stderr, "cannot map %s\n", file.c_str());
    return 1;
  }
  bench::SslCtx ctx;
  if (!cert.empty()) {
    ctx = bench::ServerTlsContext(cert, key);
    if (!ctx) {
      std::fprintf(stderr, "cannot load the TLS files\n");
      return 1;
    }
  }
  int lfd = bench::ListenLoopback(port);
  if (lfd < 0) {
    std::fprintf(stderr, "cannot listen on port %d\n", port);
    return 1;
  }
  for (;;) {
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The process ends by a signal; a sender still running then goes with it.
    std::thread(SendFile, fd, ctx.get(), &mapped).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A client that goes away mid-file must end its sender, not the server.
  signal(SIGPIPE, SIG_IGN);
  std::map<std::string, std::string> kv;
  std::string mode;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    size_t eq = a.find('=');
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      kv[a.substr(2, eq - 2)] = a.substr(eq + 1);
    } else if (mode.empty()) {
      mode = a;
    }
  }
  const int port = std::atoi(kv["port"].c_str());
  const std::string file = kv["file"];
  if ((mode != "grpc" && mode != "tcp") || port <= 0 || file.empty() ||
      kv["tls-cert"].empty() != kv["tls-key"].empty()) {
    std::fprintf(stderr, "usage: bare_server grpc|tcp --port=P --file=F [--tls-cert=C --tls-key=K]\n");
    return 2;
  }
  if (mode == "grpc") return ServeGrpc(port, file, kv["tls-cert"], kv["tls-key"]);
  return ServeTcp(port, file, kv["tls-cert"], kv["tls-key"]);
}
