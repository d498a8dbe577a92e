// The one place the control-plane clients turn a verb into a request of
// the HTTP client (platform/net/bl_http_proxy.h).
//
// Thread-safety: as the HTTP client object given.
#ifndef TREMLOW_CONTROLPLANE_NV_HTTP_VERB_H_
#define TREMLOW_CONTROLPLANE_NV_HTTP_VERB_H_

#include <string>

#include "platform/net/bl_http_proxy.h"

// Sends one request of verb type (HTTP_GET, HTTP_PUT, HTTP_POST or
// HTTP_DELETE) for path, with body except for GET, and returns the reply
// body. Any other verb sends nothing and returns an empty text.
std::string NvHttpSend(bl::BlHttpProxy* http, HTTP_TYPE type,
                       const std::string& path, const std::string& body);

#endif  // TREMLOW_CONTROLPLANE_NV_HTTP_VERB_H_
