// NvMonitorClient reports operations to the monitor service: it adds an
// item describing an operation, updates its status, error code and
// progress, and lists the items. It speaks to the service directly over the
// HTTP client, with no authentication header.
//
// Thread-safety: the object does not change after construction and each
// call builds its own HTTP client, so any threads may call one object.
#ifndef TREMLOW_CONTROLPLANE_NV_MONITOR_CLIENT_H_
#define TREMLOW_CONTROLPLANE_NV_MONITOR_CLIENT_H_

#include <string>

#include "platform/net/bl_http_proxy.h"

class NvMonitorClient {
 public:
  NvMonitorClient(const std::string& server_ip, int port, bool is_https);
  ~NvMonitorClient();

  // The new item's id, or 0 on error.
  int AddItem(int module_type, const std::string& user_uuid,
              const std::string& object, const std::string& op_en,
              const std::string& op_cn, const std::string& op_tn, int root_id);
  // status: 1 running, 2 succeeded, 3 failed, other numbers unknown.
  bool UpdateStatus(int item_id, int status, int error_code, int progress);
  // The reply text, empty on error.
  std::string GetItems();

 private:
  std::string _GetStatusString(int status);
  // True = error: no response, an HTTP error status, an empty reply, text
  // that is not JSON, or an error envelope with a code other than 0.
  bool _CheckError(const std::string& reply, int response_code, int status_code);
  // One request of verb type; sets *response_code and *status_code.
  std::string _Send(HTTP_TYPE type, const std::string& body,
                    int* response_code, int* status_code);

  std::string _server_ip;
  int _server_port;
  bool _is_https;
};

#endif  // TREMLOW_CONTROLPLANE_NV_MONITOR_CLIENT_H_
