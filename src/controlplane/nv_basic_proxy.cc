#include "controlplane/nv_basic_proxy.h"

#include <cstdint>

#include "controlplane/nv_http_verb.h"
#include "controlplane/nv_json.h"
#include "controlplane/nv_proxy_settings.h"
#include "platform/bl_time.h"
#include "platform/crypto/bl_hex.h"
#include "platform/crypto/bl_md5.h"
#include "platform/crypto/bl_passphrase.h"
#include "platform/crypto/bl_secure_string.h"
#include "platform/log/bl_log.h"
#include "platform/net/bl_http_proxy.h"
#include "platform/sync/bl_auto_locker.h"

const char kNvChallengePath[] = "/zq/r/v2/host/challenge";

namespace {

// The hex digest is as secret as the passphrase for forging requests: it
// lives in wiped memory only.
bl::secure_string Sha256Hex(const char* data, size_t len) {
  char digest[32];
  bl::BlMd5::GetDataSha256(data, static_cast<int>(len), digest, sizeof(digest));
  std::string hex = bl::BlHex::Encode(digest, sizeof(digest));
  bl::secure_string out(hex.data(), hex.size());
  bl::secure_clean_memory(&hex[0], hex.size());
  bl::secure_clean_memory(digest, sizeof(digest));
  return out;
}

// The verb a method text names, compared exactly; HTTP_UNKOWN for any other.
HTTP_TYPE MethodType(const std::string& method) {
  static const struct {
    const char* text;
    HTTP_TYPE type;
  } kMethods[] = {{"get", HTTP_GET},
                  {"put", HTTP_PUT},
                  {"post", HTTP_POST},
                  {"delete", HTTP_DELETE}};
  for (const auto& m : kMethods)
    if (method == m.text) return m.type;
  return HTTP_UNKOWN;
}

// The challenge goes into a header: a control character would end or split
// the header line.
bool HeaderSafe(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

std::string NvChallengeStore::GetChallengeKey() {
  bl::BlAutoLocker l(&_mutex);
  return _challenge;
}

int NvChallengeStore::GetExpireTime() {
  bl::BlAutoLocker l(&_mutex);
  return static_cast<int>(static_cast<uint32_t>(_expires));
}

void NvChallengeStore::SetChallengeKey(const std::string& chap_key) {
  bl::BlAutoLocker l(&_mutex);
  _challenge = chap_key;
}

void NvChallengeStore::SetExpireTime(int expire_time) {
  bl::BlAutoLocker l(&_mutex);
  _expires = static_cast<uint64_t>(static_cast<int64_t>(expire_time));
}

NvBasicProxy::NvBasicProxy(const std::string& /*server_ip*/) {}

NvBasicProxy::~NvBasicProxy() {}

std::unique_ptr<NvServerConfig> NvBasicProxy::_ConfigureServer(
    const std::string& server_ip,
    std::string (*configured_ip)(NvServerConfig* config)) {
  std::unique_ptr<NvServerConfig> config = nv_proxy_settings::OpenServerConfig();
  _ip = server_ip.empty() ? configured_ip(config.get()) : server_ip;
  if (_ip == "0.0.0.0") _ip = "127.0.0.1";
  _is_https = config->IsHttpsEnable();
  return config;
}

bool NvBasicProxy::NvGet(const std::string& path, const UrlParams* params,
                         std::string* out) {
  return NvDoHttp("get", path, params, std::string(), out);
}

bool NvBasicProxy::NvPost(const std::string& path, const UrlParams* params,
                          const std::string& body, std::string* out) {
  return NvDoHttp("post", path, params, body, out);
}

bool NvBasicProxy::NvPut(const std::string& path, const UrlParams* params,
                         const std::string& body, std::string* out) {
  return NvDoHttp("put", path, params, body, out);
}

bool NvBasicProxy::NvDelete(const std::string& path, const UrlParams* params,
                            const std::string& body, std::string* out) {
  return NvDoHttp("delete", path, params, body, out);
}

bool NvBasicProxy::NvDoHttp(const std::string& method, const std::string& path,
                            const UrlParams* params, const std::string& body,
                            std::string* out) {
  const HTTP_TYPE type = MethodType(method);
  if (type == HTTP_UNKOWN) {
    BL_TRACE("Unknown method:%s", method.c_str());
    return false;
  }
  bl::BlHttpProxy http(_ip, _port, _is_https);
  if (params != nullptr) {
    for (const auto& p : *params) http.AddParam(p.first, p.second);
  }
  bool retry = true;
  std::string reply;
  for (;;) {
    AddSafeHeader(&http);
    if (_http_timeout > 0) http.SetTimeOut(_http_timeout);
    reply = NvHttpSend(&http, type, path, body);
    if (http.GetResponseCode() == 0) {
      // Refused, unreachable or timed out: nothing was confirmed.
      BL_TRACE("No response:%s", path.c_str());
      BL_TRACE("%s failed", path.c_str());
      return false;
    }
    const int status = http.GetStatusCode();
    if (type == HTTP_DELETE && status == 404) return true;
    if (status == 401 && retry) {
      SetExpireTime(0);
      SetChallengeKey(std::string());
      retry = false;
      continue;
    }
    break;
  }
  if (_CheckError(reply, &http)) {
    BL_TRACE("%s failed", path.c_str());
    return false;
  }
  if (out != nullptr) *out = reply;
  return true;
}

// Unlike the monitor client's check, an empty reply after a success status
// is no failure here: the daemons answer many requests with no body.
bool NvBasicProxy::_CheckError(const std::string& reply, bl::BlHttpProxy* http) {
  if (http != nullptr && http->GetStatusCode() != 0) {
    BL_TRACE("Unexpected status:%d", http->GetStatusCode());
    return true;
  }
  if (reply.empty()) return false;
  Json::Value root;
  if (!NvParseJson(reply, &root)) {
    BL_TRACE("parse json failed:%s", reply.c_str());
    return true;
  }
  int64_t code = 0;
  bool readable = true;
  if (!NvErrorEnvelope(root, &code, &readable)) return false;
  if (!readable) {
    // An envelope we cannot read is no confirmation of success.
    BL_TRACE("_CheckError failed: code = unreadable, desc=%s", reply.c_str());
    return true;
  }
  if (code != 0) {
    BL_TRACE("_CheckError failed: code = %lld, desc=%s",
             static_cast<long long>(code), reply.c_str());
    return true;
  }
  return false;
}

bool NvBasicProxy::_CheckEmpty(const std::string& reply) {
  if (reply.empty()) return true;
  Json::Value root;
  if (!NvParseJson(reply, &root)) {
    BL_TRACE("parse json failed:%s", reply.c_str());
    return true;
  }
  if (!root.isObject() || !root.isMember("total")) return true;
  NvJsonReader r;
  const int64_t total = r.Int64(root, "total");
  return !r.ok() || total < 1;
}

std::string NvBasicProxy::_GetAuthHeader() {
  const bl::secure_string pass = bl::GetPassphrase();
  const bl::secure_string p = Sha256Hex(pass.data(), pass.size());
  const std::string c = _GetChallenge();
  bl::secure_string cp(c.data(), c.size());
  cp.append(p.data(), p.size());
  const bl::secure_string d = Sha256Hex(cp.data(), cp.size());
  return std::string(d.data(), d.size()) + c;
}

void NvBasicProxy::AddSafeHeader(bl::BlHttpProxy* http) {
  http->AddHeader("X-Backupd-Local-Auth", _GetAuthHeader());
  http->AddHeader("X-Legacy-Norvane", "true");
}

bool NvBasicProxy::_CheckChallengeExpired() {
  if (GetChallengeKey().empty()) return true;
  const uint64_t now = static_cast<uint64_t>(
      bl::BlTime::Now(bl::BlTime::REALTIME).ToSeconds());
  const uint64_t expires =
      static_cast<uint64_t>(static_cast<int64_t>(GetExpireTime()));
  return now - 10 > expires;
}

std::string NvBasicProxy::_GetChallenge() {
  if (!_CheckChallengeExpired()) return GetChallengeKey();
  BL_TRACE("CheckChallengeExpired");
  bl::BlHttpProxy http(_ip, _port, _is_https);
  const std::string reply = http.Get(kNvChallengePath);
  if (http.GetResponseCode() == 0 || _CheckError(reply, &http)) {
    BL_TRACE("failed");
    return std::string();
  }
  Json::Value root;
  if (!NvParseJson(reply, &root)) {
    BL_TRACE("parse json failed:%s", reply.c_str());
    return std::string();
  }
  NvJsonReader r;
  const std::string challenge = r.Text(root, "challenge");
  const uint64_t expires = r.UInt64(root, "expires");
  if (!r.ok() || !HeaderSafe(challenge)) {
    BL_TRACE("failed");
    return std::string();
  }
  const int64_t now = bl::BlTime::Now(bl::BlTime::REALTIME).ToSeconds();
  const int expires32 = static_cast<int>(static_cast<uint32_t>(expires));
  BL_TRACE("new challenge:%s, now_time = %lld, expires=%lld", challenge.c_str(),
           static_cast<long long>(now), static_cast<long long>(expires32));
  SetChallengeKey(challenge);
  SetExpireTime(expires32);
  return challenge;
}
