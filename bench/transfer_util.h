// Small pieces the transfer benchmark's client and its bare servers share:
// fingerprints of a file's pieces, a read-only mapping of the file, and a
// byte stream over a loopback TCP connection, plain or TLS.
//
// Not synchronised: each object belongs to one thread, except MappedFile,
// which is immutable after Open and may be read from any thread.
#ifndef TREMLOW_BENCH_TRANSFER_UTIL_H_
#define TREMLOW_BENCH_TRANSFER_UTIL_H_

#include <openssl/ssl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// The fingerprint's 16-byte form of len bytes, as the service computes it.
std::string Fp(const void* data, size_t len);

// Size of a file, or -1.
int64_t FileSize(const std::string& path);

// A whole (small) file's contents; empty when it cannot be read.
std::string ReadWhole(const std::string& path);

// An fd closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to len bytes at off, retrying short reads; the count read, -1 on error.
ssize_t PreadFull(int fd, char* buf, size_t len, off_t off);

// Fingerprints of every `slice`-byte piece of the file, in order.
bool SliceFps(const std::string& path, int64_t slice, std::vector<std::string>* fps, int64_t* size);

// A whole file mapped read-only with its pages faulted in.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool Open(const std::string& path);
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslCtx = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A server context with a PEM certificate and key; null on failure.
SslCtx ServerTlsContext(const std::string& cert_path, const std::string& key_path);
// A client context trusting only root_path and checking the name "localhost".
SslCtx ClientTlsContext(const std::string& root_path);

// One TCP connection, TLS over it when a context is given.
class WireStream {
 public:
  WireStream() = default;
  ~WireStream();
  WireStream(const WireStream&) = delete;
  WireStream& operator=(const WireStream&) = delete;

  // Takes fd; runs the TLS handshake as server or client when ctx is set.
  bool Attach(int fd, SSL_CTX* ctx, bool server);
  // "127.0.0.1:PORT" style address; loopback addresses only.
  bool Connect(const std::string& addr, SSL_CTX* ctx);
  bool WriteAll(const char* data, size_t len);
  // Bytes read, 0 at the end of the stream, -1 on error.
  ssize_t Read(char* buf, size_t len);

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

// A socket listening on 127.0.0.1:port, or -1.
int ListenLoopback(int port);

}  // namespace bench

#endif  // TREMLOW_BENCH_TRANSFER_UTIL_H_
