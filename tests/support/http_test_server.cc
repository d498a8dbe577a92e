#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace http_test {

namespace {

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// One connection, plain or TLS; reads wait at most 100 ms at a time so a
// stopping server is noticed.
class Conn {
 public:
  Conn(int fd, SSL* ssl, const std::atomic<bool>* stop)
      : fd_(fd), ssl_(ssl), stop_(stop) {}
  ~Conn() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    close(fd_);
  }

  // Up to n bytes; 0 at the end, on error or when the server stops.
  size_t Read(char* buf, size_t n) {
    while (!stop_->load()) {
      if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
        struct pollfd p = {fd_, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0) return 0;
        if (r == 0) continue;
      }
      if (ssl_ == nullptr) {
        ssize_t got = recv(fd_, buf, n, 0);
        return got > 0 ? static_cast<size_t>(got) : 0;
      }
      int got = SSL_read(ssl_, buf, static_cast<int>(n));
      if (got > 0) return static_cast<size_t>(got);
      int err = SSL_get_error(ssl_, got);
      if (err != SSL_ERROR_WANT_READ) return 0;
    }
    return 0;
  }

  bool Write(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      long n;
      if (ssl_ == nullptr) {
        n = send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      } else {
        n = SSL_write(ssl_, data.data() + off, static_cast<int>(data.size() - off));
      }
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  // Waits until the server stops or the peer goes away.
  void Idle() {
    char buf[256];
    while (Read(buf, sizeof(buf)) > 0) {
    }
  }

 private:
  int fd_;
  SSL* ssl_;
  const std::atomic<bool>* stop_;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads one request; false when the peer sent none.
bool ReadRequest(Conn* conn, Request* req) {
  std::string data;
  char buf[65536];
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    size_t n = conn->Read(buf, sizeof(buf));
    if (n == 0) return false;
    data.append(buf, n);
  }
  req->head = data.substr(0, end + 4);
  size_t sp1 = req->head.find(' ');
  size_t sp2 = req->head.find(' ', sp1 + 1);
  req->method = req->head.substr(0, sp1);
  req->target = req->head.substr(sp1 + 1, sp2 - sp1 - 1);
  req->body = data.substr(end + 4);
  size_t want = static_cast<size_t>(std::atoll(req->Header("Content-Length").c_str()));
  if (Lower(req->Header("Expect")) == "100-continue" && req->body.size() < want) {
    if (!conn->Write("HTTP/1.1 100 Continue\r\n\r\n")) return false;
  }
  while (req->body.size() < want) {
    size_t n = conn->Read(buf, sizeof(buf));
    if (n == 0) return false;
    req->body.append(buf, n);
  }
  return true;
}

std::string Render(const Request& req, const Response& resp) {
  if (!resp.raw.empty()) return resp.raw;
  std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " +
                    Reason(resp.status) + "\r\n";
  for (const auto& h : resp.headers) out += h.first + ": " + h.second + "\r\n";
  if (resp.status != 204 && resp.status >= 200) {
    out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  if (req.method != "HEAD" && resp.status != 204) out += resp.body;
  return out;
}

}  // namespace

std::string Request::Header(const std::string& name) const {
  std::string want = Lower(name) + ":";
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    size_t next = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, next - pos - 2);
    if (Lower(line.substr(0, want.size())) == want) {
      size_t b = line.find_first_not_of(" \t", want.size());
      return b == std::string::npos ? std::string() : line.substr(b);
    }
    pos = next;
  }
  return std::string();
}

bool Request::HasHeader(const std::string& name) const {
  return Lower(head).find("\r\n" + Lower(name) + ":") != std::string::npos;
}

Server::Server(const std::string& ip, Handler handler,
               const std::string& cert_file, const std::string& key_file)
    : ip_(ip), handler_(std::move(handler)), cert_file_(cert_file), key_file_(key_file) {}

Server::~Server() { Stop(); }

bool Server::Start() {
  if (!cert_file_.empty()) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr ||
        SSL_CTX_use_certificate_file(ctx_, cert_file_.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key_file_.c_str(), SSL_FILETYPE_PEM) != 1) {
      return false;
    }
  }
  bool v6 = ip_.find(':') != std::string::npos;
  listen_fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) return false;
  struct sockaddr_storage ss;
  std::memset(&ss, 0, sizeof(ss));
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<struct sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, ip_.c_str(), &a->sin6_addr) != 1) return false;
    len = sizeof(*a);
  } else {
    auto* a = reinterpret_cast<struct sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    if (inet_pton(AF_INET, ip_.c_str(), &a->sin_addr) != 1) return false;
    len = sizeof(*a);
  }
  if (bind(listen_fd_, reinterpret_cast<struct sockaddr*>(&ss), len) != 0 ||
      listen(listen_fd_, 128) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0) {
    return false;
  }
  port_ = v6 ? ntohs(reinterpret_cast<struct sockaddr_in6*>(&ss)->sin6_port)
             : ntohs(reinterpret_cast<struct sockaddr_in*>(&ss)->sin_port);
  thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void Server::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  ctx_ = nullptr;
}

std::string Server::Url() const {
  std::string host = ip_.find(':') != std::string::npos ? "[" + ip_ + "]" : ip_;
  return std::string(ctx_ != nullptr ? "https://" : "http://") + host + ":" +
         std::to_string(port_);
}

std::vector<Request> Server::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void Server::AcceptLoop() {
  // OpenSSL writes with write(): a client that hung up (one refusing the
  // certificate, say) must give EPIPE, not kill the test process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!stop_.load()) {
    struct pollfd p = {listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    Serve(fd);
  }
}

void Server::Serve(int fd) {
  SSL* ssl = nullptr;
  if (ctx_ != nullptr) {
    ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // The handshake of a client that refuses the certificate just fails.
    struct timeval tv = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      close(fd);
      return;
    }
  }
  Conn conn(fd, ssl, &stop_);
  Request req;
  if (!ReadRequest(&conn, &req)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(req);
  }
  Response resp = handler_(req);
  if (resp.never_answer) {
    conn.Idle();
    return;
  }
  conn.Write(Render(req, resp));
}

int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a;
  std::memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = -1;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&a), len) == 0 &&
      getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace http_test
