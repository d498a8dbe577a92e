// BlHttpProxy is the HTTP and HTTPS client, over libcurl's easy interface.
// One object holds a base URL (scheme, host, port), request headers, query
// parameters, a time-out and optional credentials; each verb performs one
// blocking request against base URL + relative path + query and returns
// the response body. Afterwards the object holds the raw HTTP status, a
// status simplified so that 0 means success, and the response headers.
//
// Peer certificates and host names are always verified, against the
// system's authorities and, beside them, the certificates of a CA file when
// one is set (process-wide through SetDefaultCaFile, or for one object).
//
// Thread-safety: an object belongs to one thread; separate objects may run
// requests in parallel. No signals are used for time-outs. The process-wide
// CA file may be set and read from any thread.
#ifndef TREMLOW_PLATFORM_NET_BL_HTTP_PROXY_H_
#define TREMLOW_PLATFORM_NET_BL_HTTP_PROXY_H_

#include <cstdint>
#include <map>
#include <string>

#include "platform/crypto/bl_secure_string.h"

struct curl_slist;

enum HTTP_TYPE {
  HTTP_UNKOWN = 0,
  HTTP_GET = 1,
  HTTP_POST = 2,
  HTTP_HEAD = 3,
  HTTP_DELETE = 4,
  HTTP_PUT = 5,
  HTTP_PATCH = 6,
  HTTP_MAX = 7,
};

// Method texts, indexed by HTTP_TYPE.
extern const char* const HttpTypeString[HTTP_MAX];

// Keys in ascending byte order.
typedef std::map<std::string, std::string> StringMap;

// 100 <= status <= 300.
bool IsHttpStatusOK(int status);

// A libcurl header list of "name:value" lines (no space), in key order, and
// its release. Null for an empty map.
curl_slist* StringMapToCurlList(const StringMap& headers);
void FreeCurlList(curl_slist* list);

namespace bl {

class BlHttpProxy {
 public:
  // A server text beginning with "http://" or "https://", in any case, is
  // the base URL as it stands; otherwise the scheme comes from https_enabled
  // and the host is formatted ("0.0.0.0" and "" become 127.0.0.1, "::"
  // [::1], a bare IPv6 address is bracketed, any other text stays). A port
  // other than 0 is appended in both cases.
  BlHttpProxy(const std::string& server, int port, bool https_enabled);
  virtual ~BlHttpProxy();

  BlHttpProxy(const BlHttpProxy&) = delete;
  BlHttpProxy& operator=(const BlHttpProxy&) = delete;

  // Seconds, for connecting and for the whole request; default 30.
  void SetTimeOut(int seconds) { _time_out = seconds; }

  // Adds or replaces a request header. A name or value holding a carriage
  // return or line feed is refused (false, nothing changes), so no text can
  // add a header line of its own.
  bool AddHeader(const std::string& key, const std::string& value);
  std::string GetHeaderValue(const std::string& key) const;
  const StringMap& GetHeaders() const { return _headers; }

  // Adds or replaces a query parameter; keys and values travel
  // percent-encoded, in ascending key order.
  void AddParam(const std::string& key, const std::string& value);
  std::string GetParamValue(const std::string& key) const;
  const StringMap& GetParams() const { return _params; }

  // Each performs one request and returns the body received (also after a
  // failure, then often empty). An empty body text sends no body.
  std::string Get(const std::string& relative_url);
  std::string Post(const std::string& relative_url, const std::string& body);
  std::string Put(const std::string& relative_url, const std::string& body);
  std::string Delete(const std::string& relative_url,
                     const std::string& body = std::string());
  std::string Patch(const std::string& relative_url, const std::string& body);
  // Asks for no body; returns an empty text.
  std::string Head(const std::string& relative_url,
                   const std::string& body = std::string());
  // GET whose body is appended to the file at path (created when missing,
  // never truncated). Always true: the outcome is in GetStatusCode and
  // GetResponseCode; a file that cannot be opened fails the transfer.
  bool GetFile(const std::string& relative_url, const std::string& path);

  // 0 after a response with status 100..300 and when no response arrived;
  // the HTTP status after any other response.
  int GetStatusCode() const { return _status_code; }
  // The raw HTTP status of the last request; 0 when no response arrived.
  int GetResponseCode() const { return _response_code; }
  // Response headers of every request of this object, later values
  // replacing earlier ones of the same (case-sensitive) name.
  const StringMap& GetResonseHeaders() const { return _response_header; }
  std::string GetResponseHeaderValue(const std::string& key) const;

  void SetFollowRedirect(bool enabled) { _enable_follow_redirect = enabled; }
  void SetUserPasswd(const secure_string& user, const secure_string& passwd);
  // userpwd in "user:password" form; digest_enabled allows only digest
  // authentication.
  void SetDigest(bool digest_enabled, const secure_string& userpwd);
  // The "Content-Type" value; refused (false) with a carriage return or
  // line feed in it.
  bool SetHeadType(const std::string& type);

  // A file of PEM certificates trusted beside the system's authorities;
  // empty for none. Objects take the process-wide file when built.
  void SetCaFile(const std::string& path) { _ca_file = path; }
  static void SetDefaultCaFile(const std::string& path);
  static std::string GetDefaultCaFile();

  const std::string& GetServer() const { return _server; }

  // Seconds since the epoch of an HTTP date in the fixed form
  // "Sun, 06 Nov 1994 08:49:37 GMT"; any other text gives 0.
  static int64_t FromHttpTime(const std::string& text);
  // Letters, digits and "-_.~" stay, "/" stays unless encode_slash; every
  // other byte becomes "%XX" (upper case). The text ends at its first NUL.
  static std::string UrlEncode(const std::string& text, bool encode_slash);

 private:
  std::string _Request(HTTP_TYPE type, const std::string& relative_url,
                       const std::string& body, const std::string* file_path);
  std::string _QueryString() const;

  std::string _server;
  StringMap _headers;
  StringMap _params;
  int _time_out;
  int _status_code;
  int _response_code;
  StringMap _response_header;
  bool _enable_follow_redirect;
  std::string _head_type;
  bool _enable_digest;
  secure_string _userpwd;
  std::string _ca_file;
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_NET_BL_HTTP_PROXY_H_
