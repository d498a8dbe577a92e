#include "platform/net/bl_http_proxy.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/log/bl_log.h"
#include "platform/sync/bl_auto_locker.h"
#include "platform/sync/bl_mutex.h"

const char* const HttpTypeString[HTTP_MAX] = {
    "UNKOWN", "GET", "POST", "HEAD", "DELETE", "PUT", "PATCH",
};

bool IsHttpStatusOK(int status) { return status >= 100 && status <= 300; }

namespace {

// Lines of name, separator and value in key order; null when empty or out
// of memory.
curl_slist* BuildHeaderList(const StringMap& headers, const char* separator) {
  curl_slist* list = nullptr;
  for (const auto& h : headers) {
    std::string line = h.first + separator + h.second;
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = next;
  }
  return list;
}

}  // namespace

curl_slist* StringMapToCurlList(const StringMap& headers) {
  return BuildHeaderList(headers, ":");
}

void FreeCurlList(curl_slist* list) {
  if (list != nullptr) curl_slist_free_all(list);
}

namespace bl {

namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

BlMutex& CaFileLock() {
  static BlMutex* lock = new BlMutex;  // lives to the end of the process
  return *lock;
}
std::string& CaFileSetting() {
  static std::string* path = new std::string;
  return *path;
}

bool HoldsLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Schemes are case-insensitive in URLs.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// An IPv6 address, a zone after "%" allowed.
bool IsIPv6Address(const std::string& host) {
  struct in6_addr a;
  return inet_pton(AF_INET6, host.substr(0, host.find('%')).c_str(), &a) == 1;
}

// The host part of a base URL built from parts.
std::string FormatHost(const std::string& host) {
  if (host.empty() || host == "0.0.0.0") return "127.0.0.1";
  if (host == "::") return "[::1]";
  if (IsIPv6Address(host)) {
    return "[" + host + "]";
  }
  return host;
}

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

// What libcurl's callbacks fill during one request.
struct Transfer {
  std::string body;
  const std::string* file_path = nullptr;
  StringMap* response_header = nullptr;
};

size_t OnBody(char* data, size_t size, size_t nmemb, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  if (t->file_path == nullptr) {
    t->body.append(data, n);
    return n;
  }
  // Opened per block, for appending: the file grows and is never
  // truncated. A short count ends the transfer as a write failure.
  FILE* fp = std::fopen(t->file_path->c_str(), "abe");
  if (fp == nullptr) return 0;
  size_t written = std::fwrite(data, 1, n, fp);
  if (std::fclose(fp) != 0) return 0;
  return written;
}

size_t OnHeader(char* data, size_t size, size_t nmemb, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  std::string line(data, n);
  if (StartsWith(line, "HTTP/1.1") || StartsWith(line, "\n")) return n;
  size_t colon = line.find(':');
  size_t crlf = line.find("\r\n");
  if (colon == std::string::npos || crlf == std::string::npos) return n;
  std::string value =
      crlf > colon ? line.substr(colon + 1, crlf - colon - 1) : std::string();
  (*t->response_header)[line.substr(0, colon)] = Trim(value);
  return n;
}

// Adds the CA file's certificates to the store libcurl has loaded with the
// system's authorities.
CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
  const std::string* ca_file = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr ||
      X509_STORE_load_locations(store, ca_file->c_str(), nullptr) != 1) {
    BL_TRACE("load CA file[%s] failed", ca_file->c_str());
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

bool ReadDigits(const std::string& text, size_t pos, size_t count, int* out) {
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *out = v;
  return true;
}

int IndexOf(const char* const* names, int count, const std::string& text,
            size_t pos) {
  for (int i = 0; i < count; ++i) {
    if (text.compare(pos, 3, names[i]) == 0) return i;
  }
  return -1;
}

}  // namespace

BlHttpProxy::BlHttpProxy(const std::string& server, int port,
                         bool https_enabled)
    : _time_out(30),
      _status_code(0),
      _response_code(0),
      _enable_follow_redirect(false),
      _head_type("application/json"),
      _enable_digest(false),
      _ca_file(GetDefaultCaFile()) {
  // Only a text that begins with a scheme is a URL: a host whose name holds
  // "http" must not lose the scheme that https_enabled asks for.
  if (StartsWithNoCase(server, "http://") ||
      StartsWithNoCase(server, "https://")) {
    _server = server;
  } else {
    _server = (https_enabled ? "https://" : "http://") + FormatHost(server);
  }
  if (port != 0) _server += ":" + std::to_string(port);
}

BlHttpProxy::~BlHttpProxy() {}

bool BlHttpProxy::AddHeader(const std::string& key, const std::string& value) {
  if (HoldsLineBreak(key) || HoldsLineBreak(value)) {
    BL_TRACE("header[%s] refused: line break in name or value", key.c_str());
    return false;
  }
  _headers[key] = value;
  return true;
}

std::string BlHttpProxy::GetHeaderValue(const std::string& key) const {
  auto it = _headers.find(key);
  return it == _headers.end() ? std::string() : it->second;
}

void BlHttpProxy::AddParam(const std::string& key, const std::string& value) {
  _params[key] = value;
}

std::string BlHttpProxy::GetParamValue(const std::string& key) const {
  auto it = _params.find(key);
  return it == _params.end() ? std::string() : it->second;
}

std::string BlHttpProxy::GetResponseHeaderValue(const std::string& key) const {
  auto it = _response_header.find(key);
  return it == _response_header.end() ? std::string() : it->second;
}

void BlHttpProxy::SetUserPasswd(const secure_string& user,
                                const secure_string& passwd) {
  secure_string userpwd(user);
  userpwd += ":";
  userpwd += passwd;
  _userpwd = std::move(userpwd);
}

void BlHttpProxy::SetDigest(bool digest_enabled, const secure_string& userpwd) {
  _enable_digest = digest_enabled;
  _userpwd = userpwd;
}

bool BlHttpProxy::SetHeadType(const std::string& type) {
  if (HoldsLineBreak(type)) {
    BL_TRACE("content type refused: line break in it");
    return false;
  }
  _head_type = type;
  return true;
}

void BlHttpProxy::SetDefaultCaFile(const std::string& path) {
  BlAutoLocker lock(&CaFileLock());
  CaFileSetting() = path;
}

std::string BlHttpProxy::GetDefaultCaFile() {
  BlAutoLocker lock(&CaFileLock());
  return CaFileSetting();
}

std::string BlHttpProxy::Get(const std::string& relative_url) {
  return _Request(HTTP_GET, relative_url, std::string(), nullptr);
}

std::string BlHttpProxy::Post(const std::string& relative_url,
                              const std::string& body) {
  return _Request(HTTP_POST, relative_url, body, nullptr);
}

std::string BlHttpProxy::Put(const std::string& relative_url,
                             const std::string& body) {
  return _Request(HTTP_PUT, relative_url, body, nullptr);
}

std::string BlHttpProxy::Delete(const std::string& relative_url,
                                const std::string& body) {
  return _Request(HTTP_DELETE, relative_url, body, nullptr);
}

std::string BlHttpProxy::Patch(const std::string& relative_url,
                               const std::string& body) {
  return _Request(HTTP_PATCH, relative_url, body, nullptr);
}

std::string BlHttpProxy::Head(const std::string& relative_url,
                              const std::string& body) {
  _Request(HTTP_HEAD, relative_url, body, nullptr);
  return std::string();
}

bool BlHttpProxy::GetFile(const std::string& relative_url,
                          const std::string& path) {
  _Request(HTTP_GET, relative_url, std::string(), &path);
  return true;
}

std::string BlHttpProxy::_QueryString() const {
  std::string query;
  for (const auto& p : _params) {
    query += query.empty() ? "?" : "&";
    query += UrlEncode(p.first, true) + "=" + UrlEncode(p.second, true);
  }
  return query;
}

std::string BlHttpProxy::_Request(HTTP_TYPE type,
                                  const std::string& relative_url,
                                  const std::string& body,
                                  const std::string* file_path) {
  if (_server.empty()) return std::string();
  // A request that gets no response must not show the last one's status.
  _status_code = 0;
  _response_code = 0;
  curl_global_init(CURL_GLOBAL_ALL);
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    BL_TRACE("curl_easy_init failed");
    return std::string();
  }
  CURL* h = curl.get();
  std::string url = _server + relative_url + _QueryString();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, HttpTypeString[type]);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!_ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &_ca_file);
  }

  AddHeader("Content-Type", _head_type);
  std::unique_ptr<curl_slist, SlistDeleter> header_list(
      BuildHeaderList(_headers, ": "));
  if (!header_list) {
    BL_TRACE("curl_slist_append failed");
    return std::string();
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  Transfer transfer;
  transfer.file_path = file_path;
  transfer.response_header = &_response_header;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  if (_enable_follow_redirect) curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  if (!_userpwd.empty()) curl_easy_setopt(h, CURLOPT_USERPWD, _userpwd.c_str());
  if (_enable_digest) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(_time_out));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(_time_out));
  if (!body.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.data());
  }
  if (type == HTTP_HEAD) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);

  CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  _response_code = static_cast<int>(code);
  _status_code = _response_code;
  header_list.reset();
  curl.reset();

  if (rc != CURLE_OK) {
    BL_TRACE("curl_easy_perform failed with error %d:%s", static_cast<int>(rc),
             curl_easy_strerror(rc));
    BL_TRACE("url:%s", url.c_str());
  } else if (IsHttpStatusOK(_status_code)) {
    _status_code = 0;
  } else {
    BL_TRACE("IsHttpStatusOK failed:_status_code = %d", _status_code);
    BL_TRACE("response is : %s", transfer.body.c_str());
    BL_TRACE("url:%s", url.c_str());
  }
  return transfer.body;
}

int64_t BlHttpProxy::FromHttpTime(const std::string& text) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                      "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                        "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"};
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() != 29) return 0;
  if (IndexOf(kDays, 7, text, 0) < 0) return 0;
  if (text.compare(3, 2, ", ") != 0 || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' ||
      text.compare(25, 4, " GMT") != 0) {
    return 0;
  }
  int month = IndexOf(kMonths, 12, text, 8);
  int day, year, hour, min, sec;
  if (month < 0 || !ReadDigits(text, 5, 2, &day) ||
      !ReadDigits(text, 12, 4, &year) || !ReadDigits(text, 17, 2, &hour) ||
      !ReadDigits(text, 20, 2, &min) || !ReadDigits(text, 23, 2, &sec)) {
    return 0;
  }
  if (day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) return 0;
  struct tm tm;
  std::memset(&tm, 0, sizeof(tm));
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return static_cast<int64_t>(timegm(&tm));
}

std::string BlHttpProxy::UrlEncode(const std::string& text, bool encode_slash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~' || (c == '/' && !encode_slash)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace bl
