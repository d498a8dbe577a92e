#include "controlplane/nv_monitor_client.h"

#include <cstdint>

#include "controlplane/nv_http_verb.h"
#include "controlplane/nv_json.h"
#include "platform/bl_util.h"
#include "platform/log/bl_log.h"
#include "platform/net/bl_http_proxy.h"

namespace {
const char kMonitorPath[] = "/nv/common/monitor/";
}

NvMonitorClient::NvMonitorClient(const std::string& server_ip, int port,
                                 bool is_https)
    : _server_ip(server_ip), _server_port(port), _is_https(is_https) {}

NvMonitorClient::~NvMonitorClient() {}

std::string NvMonitorClient::_GetStatusString(int status) {
  switch (status) {
    case 1: return "running";
    case 2: return "succeeded";
    case 3: return "failed";
    default: return "unknown";
  }
}

std::string NvMonitorClient::_Send(HTTP_TYPE type, const std::string& body,
                                   int* response_code, int* status_code) {
  bl::BlHttpProxy http(_server_ip, _server_port, _is_https);
  const std::string ret = NvHttpSend(&http, type, kMonitorPath, body);
  *response_code = http.GetResponseCode();
  *status_code = http.GetStatusCode();
  return ret;
}

// Stricter than the daemon transport's check (NvBasicProxy::_CheckError):
// no response and an empty reply are errors too, since every monitor request
// expects an answer (an item id, the items).
bool NvMonitorClient::_CheckError(const std::string& reply, int response_code,
                                  int status_code) {
  if (response_code == 0) return true;
  if (status_code != 0) {
    // An error status is an error whatever the body says.
    BL_TRACE("Unexpected status:%d", status_code);
    return true;
  }
  if (reply.empty()) return true;
  Json::Value root;
  if (!NvParseJson(reply, &root)) {
    BL_TRACE("parse json failed:%s", reply.c_str());
    return true;
  }
  int64_t code = 0;
  bool readable = true;
  if (!NvErrorEnvelope(root, &code, &readable)) return false;
  if (!readable || code != 0) {
    BL_TRACE("_CheckError failed: code = %lld, desc=%s",
             static_cast<long long>(code), reply.c_str());
    return true;
  }
  return false;
}

int NvMonitorClient::AddItem(int module_type, const std::string& user_uuid,
                             const std::string& object, const std::string& op_en,
                             const std::string& op_cn, const std::string& op_tn,
                             int root_id) {
  Json::Value body;
  body["root_id"] = root_id;
  body["module_type"] = module_type;
  body["user_uuid"] = user_uuid;
  body["op_en"] = op_en;
  body["op_cn"] = op_cn;
  body["op_tn"] = op_tn;
  body["object"] = object;
  const std::string text = NvStyled(body);
  BL_TRACE("params:\n%s", text.c_str());
  int response = 0;
  int status = 0;
  const std::string ret = _Send(HTTP_PUT, text, &response, &status);
  BL_TRACE("ret:%s", ret.c_str());
  if (_CheckError(ret, response, status)) return 0;
  return bl::BlUtil::BlStringToNum<int>(ret);
}

bool NvMonitorClient::UpdateStatus(int item_id, int status, int error_code,
                                   int progress) {
  Json::Value body;
  body["id"] = item_id;
  body["status"] = _GetStatusString(status);
  body["error_code"] = error_code;
  body["progress"] = progress;
  const std::string text = NvStyled(body);
  BL_TRACE("params:\n%s", text.c_str());
  int response = 0;
  int code = 0;
  const std::string ret = _Send(HTTP_POST, text, &response, &code);
  BL_TRACE("ret:%s", ret.c_str());
  return !_CheckError(ret, response, code);
}

std::string NvMonitorClient::GetItems() {
  int response = 0;
  int status = 0;
  const std::string ret = _Send(HTTP_GET, std::string(), &response, &status);
  if (_CheckError(ret, response, status)) return std::string();
  return ret;
}
