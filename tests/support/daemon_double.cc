#include "support/daemon_double.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <cstdio>
#include <memory>
#include <random>

#include <json/json.h>

namespace daemon_double {

const char kChallengePath[] = "/zq/r/v2/host/challenge";

namespace {

const size_t kMaxHead = 64 * 1024;
const size_t kMaxBody = 64 * 1024 * 1024;

// One accepted connection, plain or TLS.
class Conn {
 public:
  Conn(int fd, SSL* ssl) : _fd(fd), _ssl(ssl) {}
  ~Conn() {
    if (_ssl != nullptr) {
      SSL_shutdown(_ssl);
      SSL_free(_ssl);
    }
    close(_fd);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Up to n bytes; <= 0 on end or error.
  long Read(char* buf, size_t n) {
    if (_ssl != nullptr) return SSL_read(_ssl, buf, static_cast<int>(n));
    return ::recv(_fd, buf, n, 0);
  }
  bool WriteAll(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      long w = _ssl != nullptr
                   ? SSL_write(_ssl, data.data() + off,
                               static_cast<int>(data.size() - off))
                   : ::send(_fd, data.data() + off, data.size() - off,
                            MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }

 private:
  int _fd;
  SSL* _ssl;
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" stays "+": the clients must encode a space as "%20".
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 &&
        Hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::map<std::string, std::string> ParseQuery(const std::string& q) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos < q.size()) {
    size_t amp = q.find('&', pos);
    if (amp == std::string::npos) amp = q.size();
    const std::string pair = q.substr(pos, amp - pos);
    size_t eq = pair.find('=');
    if (!pair.empty()) {
      if (eq == std::string::npos)
        out[PercentDecode(pair)] = "";
      else
        out[PercentDecode(pair.substr(0, eq))] = PercentDecode(pair.substr(eq + 1));
    }
    pos = amp + 1;
  }
  return out;
}

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

Reply JsonReply(const std::string& body, int status) {
  Reply r;
  r.status = status;
  r.body = body;
  return r;
}

DaemonDouble::DaemonDouble(const Options& options) : _options(options) {}

DaemonDouble::~DaemonDouble() { Stop(); }

std::string DaemonDouble::Sha256Hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string DaemonDouble::AuthValue(const std::string& passphrase,
                                    const std::string& challenge) {
  return Sha256Hex(challenge + Sha256Hex(passphrase)) + challenge;
}

bool DaemonDouble::Start() {
  const bool v6 = _options.host.find(':') != std::string::npos;
  _listen_fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (_listen_fd < 0) return false;
  int one = 1;
  setsockopt(_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_storage ss = {};
  socklen_t len;
  if (v6) {
    sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(_options.port));
    if (inet_pton(AF_INET6, _options.host.c_str(), &a->sin6_addr) != 1)
      return false;
    len = sizeof(*a);
  } else {
    sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(_options.port));
    if (inet_pton(AF_INET, _options.host.c_str(), &a->sin_addr) != 1)
      return false;
    len = sizeof(*a);
  }
  if (bind(_listen_fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      listen(_listen_fd, 128) != 0) {
    close(_listen_fd);
    _listen_fd = -1;
    return false;
  }
  sockaddr_storage bound = {};
  len = sizeof(bound);
  getsockname(_listen_fd, reinterpret_cast<sockaddr*>(&bound), &len);
  _port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  if (!_options.cert_file.empty() && !_options.key_file.empty()) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr ||
        SSL_CTX_use_certificate_chain_file(ctx, _options.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, _options.key_file.c_str(),
                                    SSL_FILETYPE_PEM) != 1) {
      if (ctx != nullptr) SSL_CTX_free(ctx);
      close(_listen_fd);
      _listen_fd = -1;
      return false;
    }
    _ssl_ctx = ctx;
  }
  _stop = false;
  _acceptor = std::thread(&DaemonDouble::_AcceptLoop, this);
  for (int i = 0; i < kWorkers; ++i)
    _workers.emplace_back(&DaemonDouble::_WorkLoop, this);
  return true;
}

void DaemonDouble::Stop() {
  if (_listen_fd < 0) return;
  {
    std::lock_guard<std::mutex> l(_mu);
    _stop = true;
  }
  _stop_cv.notify_all();
  _work_cv.notify_all();
  if (_acceptor.joinable()) _acceptor.join();
  for (std::thread& t : _workers) t.join();
  _workers.clear();
  for (int fd : _pending) close(fd);
  _pending.clear();
  close(_listen_fd);
  _listen_fd = -1;
  if (_ssl_ctx != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(_ssl_ctx));
  _ssl_ctx = nullptr;
}

void DaemonDouble::_AcceptLoop() {
  while (!_stop) {
    pollfd p = {_listen_fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> l(_mu);
      _pending.push_back(fd);
    }
    _work_cv.notify_one();
  }
}

// A fixed pool serves the connections: a thread per connection would cost
// more than the clients it is meant to measure.
void DaemonDouble::_WorkLoop() {
  for (;;) {
    int fd;
    {
      std::unique_lock<std::mutex> l(_mu);
      _work_cv.wait(l, [this] { return _stop.load() || !_pending.empty(); });
      if (_stop) return;
      fd = _pending.front();
      _pending.pop_front();
    }
    _Serve(fd);
  }
}

void DaemonDouble::_Serve(int fd) {
  timeval tv = {5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  SSL* ssl = nullptr;
  if (_ssl_ctx != nullptr) {
    ssl = SSL_new(static_cast<SSL_CTX*>(_ssl_ctx));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      close(fd);
      return;
    }
  }
  Conn conn(fd, ssl);
  std::string data;
  char buf[16384];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return;
    long n = conn.Read(buf, sizeof(buf));
    if (n <= 0) return;
    data.append(buf, static_cast<size_t>(n));
  }
  Request req;
  const std::string head = data.substr(0, head_end);
  std::string rest = data.substr(head_end + 4);
  size_t eol = head.find("\r\n");
  const std::string line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) return;
  req.method = line.substr(0, sp1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) {
    req.raw_query = target.substr(q + 1);
    req.query = ParseQuery(req.raw_query);
  }
  size_t pos = eol == std::string::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    const std::string h = head.substr(pos, e - pos);
    size_t c = h.find(':');
    if (c != std::string::npos)
      req.headers[Lower(h.substr(0, c))] = Trim(h.substr(c + 1));
    pos = e + 2;
  }
  size_t length = 0;
  auto cl = req.headers.find("content-length");
  if (cl != req.headers.end()) length = std::stoull(cl->second);
  if (length > kMaxBody) return;
  auto ex = req.headers.find("expect");
  if (ex != req.headers.end() && Lower(ex->second) == "100-continue") {
    req.expected_continue = true;
    if (rest.empty() && !conn.WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) return;
  }
  while (rest.size() < length) {
    long n = conn.Read(buf, sizeof(buf));
    if (n <= 0) return;
    rest.append(buf, static_cast<size_t>(n));
  }
  req.body = rest.substr(0, length);

  Reply reply = _Answer(&req);
  if (reply.delay_ms > 0) {
    std::unique_lock<std::mutex> l(_mu);
    _stop_cv.wait_for(l, std::chrono::milliseconds(reply.delay_ms),
                      [this] { return _stop.load(); });
  }
  if (reply.drop) return;
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                    Reason(reply.status) + "\r\n";
  for (const auto& h : reply.headers) out += h.first + ": " + h.second + "\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) +
         "\r\nConnection: close\r\n\r\n" + reply.body;
  conn.WriteAll(out);
}

bool DaemonDouble::_AuthValid(const Request& req) {
  auto h = req.headers.find("x-backupd-local-auth");
  if (h == req.headers.end() || h->second.size() < 64) return false;
  const std::string challenge = h->second.substr(64);
  std::lock_guard<std::mutex> l(_mu);
  if (_challenges.count(challenge) == 0) return false;
  return h->second == AuthValue(_options.passphrase, challenge);
}

void DaemonDouble::_Register(const std::string& reply_body) {
  Json::Value root;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string errs;
  try {
    if (!r->parse(reply_body.data(), reply_body.data() + reply_body.size(),
                  &root, &errs) ||
        !root.isObject() || !root["challenge"].isString())
      return;
  } catch (const std::exception&) {
    return;  // nesting beyond the reader's limit
  }
  std::lock_guard<std::mutex> l(_mu);
  _challenges.insert(root["challenge"].asString());
}

Reply DaemonDouble::_Answer(Request* req) {
  const bool is_challenge = req->method == "GET" && req->path == kChallengePath;
  req->auth_ok = !is_challenge && _AuthValid(*req);
  Reply reply;
  bool routed = false;
  {
    std::lock_guard<std::mutex> l(_mu);
    if (_options.keep_log) _log.push_back(*req);
    auto it = _routes.find({req->method, req->path});
    if (it != _routes.end() && !it->second.replies.empty() &&
        (is_challenge || req->auth_ok || !_options.check_auth)) {
      RouteState& rs = it->second;
      reply = rs.replies[std::min(rs.served, rs.replies.size() - 1)];
      ++rs.served;
      routed = true;
    }
  }
  if (is_challenge) {
    if (!routed) {
      uint64_t n;
      {
        std::lock_guard<std::mutex> l(_mu);
        n = ++_issued;
      }
      static thread_local std::mt19937_64 rng(std::random_device{}());
      char text[64];
      snprintf(text, sizeof(text), "ch%llu-%016llx",
               static_cast<unsigned long long>(n),
               static_cast<unsigned long long>(rng()));
      Json::Value v;
      v["challenge"] = text;
      v["expires"] = static_cast<Json::Int64>(time(nullptr)) +
                     _options.challenge_life_s;
      reply = JsonReply(Json::FastWriter().write(v));
    }
    _Register(reply.body);
    return reply;
  }
  if (_options.check_auth && !req->auth_ok) return JsonReply("", 401);
  if (!routed) return JsonReply("{\"error\":{\"code\":404,\"desc\":\"no route\"}}", 404);
  return reply;
}

void DaemonDouble::Route(const std::string& method, const std::string& path,
                         std::vector<Reply> replies) {
  std::lock_guard<std::mutex> l(_mu);
  RouteState& rs = _routes[{method, path}];
  rs.replies = std::move(replies);
  rs.served = 0;
}

void DaemonDouble::Route(const std::string& method, const std::string& path,
                         Reply reply) {
  Route(method, path, std::vector<Reply>{std::move(reply)});
}

void DaemonDouble::ClearRoutes() {
  std::lock_guard<std::mutex> l(_mu);
  _routes.clear();
}

std::vector<Request> DaemonDouble::Log() const {
  std::lock_guard<std::mutex> l(_mu);
  return _log;
}

std::vector<Request> DaemonDouble::Log(const std::string& method,
                                       const std::string& path) const {
  std::vector<Request> out;
  std::lock_guard<std::mutex> l(_mu);
  for (const Request& r : _log)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

std::vector<Request> DaemonDouble::Calls() const {
  std::vector<Request> out;
  std::lock_guard<std::mutex> l(_mu);
  for (const Request& r : _log)
    if (r.path != kChallengePath) out.push_back(r);
  return out;
}

void DaemonDouble::ClearLog() {
  std::lock_guard<std::mutex> l(_mu);
  _log.clear();
}

int DaemonDouble::ChallengeFetches() const {
  std::lock_guard<std::mutex> l(_mu);
  int n = 0;
  for (const Request& r : _log)
    if (r.path == kChallengePath) ++n;
  return n;
}

void DaemonDouble::RevokeChallenges() {
  std::lock_guard<std::mutex> l(_mu);
  _challenges.clear();
}

}  // namespace daemon_double
