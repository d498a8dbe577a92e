// A small HTTP/1.1 server on a loopback address for the HTTP client's tests
// and benchmarks: one request per connection, answered by a handler and
// closed ("Connection: close"), optionally over TLS. Every request's bytes
// are kept as they arrived. Connections are served one after another on the
// server's one thread (a thread per connection cost more than the request).
//
// Thread-safety: Start and Stop from the owning thread; the handler runs on
// the server's thread; Requests may be called at any time.
#ifndef TREMLOW_TESTS_SUPPORT_HTTP_TEST_SERVER_H_
#define TREMLOW_TESTS_SUPPORT_HTTP_TEST_SERVER_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace http_test {

struct Request {
  std::string head;  // request line and headers, up to and with the blank line
  std::string body;
  std::string method;
  std::string target;
  // The value of the first header of that name (case-insensitive); "" when
  // absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sent as it stands instead of status, headers and body.
  std::string raw;
  // Read the request, then answer nothing until the server stops.
  bool never_answer = false;
};

typedef std::function<Response(const Request&)> Handler;

class Server {
 public:
  // ip is a literal loopback address ("127.0.0.1" or "::1"). With a
  // certificate and key file the server speaks TLS.
  Server(const std::string& ip, Handler handler,
         const std::string& cert_file = std::string(),
         const std::string& key_file = std::string());
  ~Server();  // Stop()

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds a free port and starts accepting; false on failure.
  bool Start();
  // Ends the connection being served, joins the thread, closes the listener.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", "https://[::1]:<port>", ...
  std::string Url() const;
  std::vector<Request> Requests() const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  std::string ip_;
  Handler handler_;
  std::string cert_file_, key_file_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;  // guards requests_
  std::vector<Request> requests_;
};

// A TCP port on 127.0.0.1 that nothing listens on (bound, then closed).
int ClosedPort();

}  // namespace http_test

#endif  // TREMLOW_TESTS_SUPPORT_HTTP_TEST_SERVER_H_
