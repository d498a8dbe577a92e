#include "controlplane/nv_http_verb.h"

std::string NvHttpSend(bl::BlHttpProxy* http, HTTP_TYPE type,
                       const std::string& path, const std::string& body) {
  switch (type) {
    case HTTP_GET:
      return http->Get(path);
    case HTTP_PUT:
      return http->Put(path, body);
    case HTTP_POST:
      return http->Post(path, body);
    case HTTP_DELETE:
      return http->Delete(path, body);
    default:
      return std::string();
  }
}
