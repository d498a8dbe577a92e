// NvBasicProxy is the transport of the clients of the sibling daemons: one
// HTTP/JSON request per call over a new HTTP client object, the query, the
// time-out, one retry after 401, and the check of the reply. Every request
// carries the local-authentication value computed from a challenge the
// daemon hands out and the shared passphrase; each concrete client class
// keeps one challenge for the whole process behind its own class mutex.
//
// Thread-safety: an object is used by one thread at a time; the challenge
// cache of a class is shared by all its objects and locked by the four
// accessors. Two threads finding it expired may both fetch.
#ifndef TREMLOW_CONTROLPLANE_NV_BASIC_PROXY_H_
#define TREMLOW_CONTROLPLANE_NV_BASIC_PROXY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_thread_annotations.h"

namespace bl {
class BlHttpProxy;
}

class NvServerConfig;

// Query keys to values, sent in ascending key order.
typedef std::map<std::string, std::string> UrlParams;

// Path of the challenge fetch on both daemons.
extern const char kNvChallengePath[];

// One client class's challenge and its expiry (seconds since the epoch),
// behind that class's mutex. Each concrete client class keeps one as a
// static member and implements its four accessors over it.
class NvChallengeStore {
 public:
  std::string GetChallengeKey();
  // The expiry cut to a signed 32-bit int.
  int GetExpireTime();
  void SetChallengeKey(const std::string& chap_key);
  // Stored widened with its sign.
  void SetExpireTime(int expire_time);

 private:
  bl::BlMutex _mutex;
  std::string _challenge GUARDED_BY(_mutex);
  uint64_t _expires GUARDED_BY(_mutex) = 0;
};

class NvBasicProxy {
 public:
  // The address is ignored here: the derived constructors fill it.
  explicit NvBasicProxy(const std::string& server_ip);
  virtual ~NvBasicProxy();

  virtual std::string GetChallengeKey() = 0;
  virtual int GetExpireTime() = 0;
  virtual void SetChallengeKey(const std::string& chap_key) = 0;
  virtual void SetExpireTime(int expire_time) = 0;

  // params and out may be null. True on success, with the reply in *out.
  bool NvGet(const std::string& path, const UrlParams* params, std::string* out);
  bool NvPost(const std::string& path, const UrlParams* params,
              const std::string& body, std::string* out);
  bool NvPut(const std::string& path, const UrlParams* params,
             const std::string& body, std::string* out);
  bool NvDelete(const std::string& path, const UrlParams* params,
                const std::string& body, std::string* out);
  // method: "get", "put", "post" or "delete", exactly. No response at all is
  // a failure; a DELETE answered 404 is a success with *out untouched.
  bool NvDoHttp(const std::string& method, const std::string& path,
                const UrlParams* params, const std::string& body,
                std::string* out);

  // Time-out of every later request of this object (not of challenge
  // fetches); below 1 leaves the HTTP client's 30 seconds.
  void SetTimeOut(int seconds) { _http_timeout = seconds; }

  // True when the reply reports a failure: an HTTP error status, text that
  // is not JSON, or an error envelope with a code other than 0.
  bool _CheckError(const std::string& reply, bl::BlHttpProxy* http);
  // True unless the reply is an object whose "total" is 1 or more.
  bool _CheckEmpty(const std::string& reply);
  // 64 lower-case hex digits, then the challenge.
  std::string _GetAuthHeader();
  // The cached challenge, fetched anew when expired; "" when none.
  std::string _GetChallenge();
  bool _CheckChallengeExpired();
  void AddSafeHeader(bl::BlHttpProxy* http);

 protected:
  // The construction both daemon clients share: _ip is server_ip, or
  // configured_ip of the configuration when server_ip is empty, and
  // "0.0.0.0" means this host; _is_https comes from the configuration,
  // which is returned for the client's own keys.
  std::unique_ptr<NvServerConfig> _ConfigureServer(
      const std::string& server_ip,
      std::string (*configured_ip)(NvServerConfig* config));

  std::string _ip;
  bool _is_https = false;
  int _port = 0;
  bool _storaged_installed = false;
  int _http_timeout = 0;
};

// The base of each daemon client class: the four challenge accessors over
// that class's own cache, Client::_challenge_store (a static NvChallengeStore
// that Client declares, befriending this class), so every class keeps one
// challenge for the process.
template <typename Client>
class NvDaemonProxy : public NvBasicProxy {
 public:
  explicit NvDaemonProxy(const std::string& server_ip) : NvBasicProxy(server_ip) {}

  std::string GetChallengeKey() override {
    return Client::_challenge_store.GetChallengeKey();
  }
  int GetExpireTime() override { return Client::_challenge_store.GetExpireTime(); }
  void SetChallengeKey(const std::string& chap_key) override {
    Client::_challenge_store.SetChallengeKey(chap_key);
  }
  void SetExpireTime(int expire_time) override {
    Client::_challenge_store.SetExpireTime(expire_time);
  }
};

#endif  // TREMLOW_CONTROLPLANE_NV_BASIC_PROXY_H_
