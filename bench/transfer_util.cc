#include "transfer_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "foundation/dedup/bs_fingerprint.h"
#include "foundation/dedup/bs_murmur3.h"

namespace bench {

std::string Fp(const void* data, size_t len) {
  uint8_t digest[bs::FingerPrint::kSize];
  bs::CalcMurMur3(data, len, digest);
  return bs::FingerPrint::FromBytes(digest).String();
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

std::string ReadWhole(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY));
  std::string out;
  if (fd.get() < 0) return out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? out : std::string();
    out.append(buf, static_cast<size_t>(n));
  }
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

ssize_t PreadFull(int fd, char* buf, size_t len, off_t off) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = pread(fd, buf + done, len - done, off + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool SliceFps(const std::string& path, int64_t slice, std::vector<std::string>* fps, int64_t* size) {
  Fd fd(open(path.c_str(), O_RDONLY));
  if (fd.get() < 0) return false;
  *size = FileSize(path);
  if (*size < 0) return false;
  std::vector<char> buf(static_cast<size_t>(slice));
  fps->clear();
  for (int64_t off = 0; off < *size; off += slice) {
    ssize_t n = PreadFull(fd.get(), buf.data(), buf.size(), off);
    int64_t want = std::min<int64_t>(slice, *size - off);
    if (n != want) return false;
    fps->push_back(Fp(buf.data(), static_cast<size_t>(n)));
  }
  return true;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(data_, size_);
}

bool MappedFile::Open(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY));
  int64_t size = FileSize(path);
  if (fd.get() < 0 || size <= 0) return false;
  void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED | MAP_POPULATE, fd.get(), 0);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<char*>(p);
  size_ = static_cast<size_t>(size);
  return true;
}

SslCtx ServerTlsContext(const std::string& cert_path, const std::string& key_path) {
  SslCtx ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), cert_path.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), key_path.c_str(), SSL_FILETYPE_PEM) != 1) {
    return nullptr;
  }
  return ctx;
}

SslCtx ClientTlsContext(const std::string& root_path) {
  SslCtx ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), root_path.c_str(), nullptr) != 1) return nullptr;
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  return ctx;
}

WireStream::~WireStream() {
  if (ssl_ != nullptr) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (fd_ >= 0) close(fd_);
}

bool WireStream::Attach(int fd, SSL_CTX* ctx, bool server) {
  fd_ = fd;
  if (ctx == nullptr) return fd_ >= 0;
  ssl_ = SSL_new(ctx);
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return false;
  if (server) return SSL_accept(ssl_) == 1;
  if (SSL_set1_host(ssl_, "localhost") != 1 || SSL_set_tlsext_host_name(ssl_, "localhost") != 1) return false;
  return SSL_connect(ssl_) == 1;
}

bool WireStream::Connect(const std::string& addr, SSL_CTX* ctx) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::atoi(addr.c_str() + colon + 1)));
  if (inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr) != 1) return false;
  // Only loopback: the benchmark never reaches beyond this host.
  if ((ntohl(sa.sin_addr.s_addr) >> 24) != 127) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    close(fd);
    return false;
  }
  return Attach(fd, ctx, false);
}

bool WireStream::WriteAll(const char* data, size_t len) {
  while (len > 0) {
    ssize_t n;
    if (ssl_ != nullptr) {
      int r = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(len, 1 << 30)));
      n = r > 0 ? r : -1;
    } else {
      n = write(fd_, data, len);
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

ssize_t WireStream::Read(char* buf, size_t len) {
  if (ssl_ != nullptr) {
    int r = SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(len, 1 << 30)));
    if (r > 0) return r;
    return SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  for (;;) {
    ssize_t n = read(fd_, buf, len);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

int ListenLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace bench
