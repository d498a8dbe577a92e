// A stand-in for the sibling daemons inside the test process: an HTTP/1.1
// server on loopback (plain or TLS) that answers from a table of scripted
// replies, hands out and checks local-authentication challenges, and logs
// every request it read.
//
// Each listener has its own challenge store: a GET of the challenge path
// (scripted or not) registers the challenge of its reply, and every other
// request must carry a valid authentication value over one of them, or it
// is refused with 401 before its route is looked at (unless checking is off).
//
// Thread-safety: the route table, the store and the log are locked; tests
// may change routes and read the log while requests are served.
#ifndef TREMLOW_TESTS_SUPPORT_DAEMON_DOUBLE_H_
#define TREMLOW_TESTS_SUPPORT_DAEMON_DOUBLE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace daemon_double {

extern const char kChallengePath[];

// One scripted answer.
struct Reply {
  int status = 200;
  std::string body;
  int delay_ms = 0;   // waits this long before answering (cut short by Stop)
  bool drop = false;  // closes the connection without answering
  std::vector<std::pair<std::string, std::string>> headers;
};

Reply JsonReply(const std::string& body, int status = 200);

// One request as the double read it.
struct Request {
  std::string method;  // as sent ("GET", ...)
  std::string path;    // target before "?"
  std::string raw_query;
  std::map<std::string, std::string> query;    // percent-decoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool auth_ok = false;
  bool expected_continue = false;  // the client asked for 100-continue
};

struct Options {
  std::string host = "127.0.0.1";  // or "::1"
  int port = 0;                    // 0: a free port
  std::string passphrase;          // what the daemons share
  bool check_auth = true;
  int challenge_life_s = 300;  // "expires" = now + this
  bool keep_log = true;        // off for long runs (benchmarks)
  // Both set: TLS with this certificate and key.
  std::string cert_file;
  std::string key_file;
};

class DaemonDouble {
 public:
  explicit DaemonDouble(const Options& options);
  ~DaemonDouble();  // stops

  DaemonDouble(const DaemonDouble&) = delete;
  DaemonDouble& operator=(const DaemonDouble&) = delete;

  // Binds and starts serving; false when the address cannot be bound.
  bool Start();
  void Stop();
  int port() const { return _port; }

  // Replaces the route of (method, path): request n of it gets replies[n],
  // the last reply answering every request after them.
  void Route(const std::string& method, const std::string& path,
             std::vector<Reply> replies);
  void Route(const std::string& method, const std::string& path, Reply reply);
  void ClearRoutes();

  std::vector<Request> Log() const;
  std::vector<Request> Log(const std::string& method,
                           const std::string& path) const;
  // Requests other than challenge fetches.
  std::vector<Request> Calls() const;
  void ClearLog();
  int ChallengeFetches() const;

  // Forgets every challenge handed out, so values over them get 401.
  void RevokeChallenges();

  // The authentication value a client must send for challenge.
  static std::string AuthValue(const std::string& passphrase,
                               const std::string& challenge);
  static std::string Sha256Hex(const std::string& data);

 private:
  struct RouteState {
    std::vector<Reply> replies;
    size_t served = 0;
  };

  void _AcceptLoop();
  void _WorkLoop();
  void _Serve(int fd);
  Reply _Answer(Request* req);
  bool _AuthValid(const Request& req);
  void _Register(const std::string& reply_body);

  const Options _options;
  int _listen_fd = -1;
  int _port = 0;
  void* _ssl_ctx = nullptr;  // SSL_CTX*
  std::atomic<bool> _stop{false};
  std::thread _acceptor;

  mutable std::mutex _mu;
  std::condition_variable _stop_cv;
  std::map<std::pair<std::string, std::string>, RouteState> _routes;
  std::vector<Request> _log;
  std::set<std::string> _challenges;
  uint64_t _issued = 0;
  static const int kWorkers = 32;
  std::vector<std::thread> _workers;
  std::condition_variable _work_cv;
  std::deque<int> _pending;  // accepted, not yet served
};

}  // namespace daemon_double

#endif  // TREMLOW_TESTS_SUPPORT_DAEMON_DOUBLE_H_
