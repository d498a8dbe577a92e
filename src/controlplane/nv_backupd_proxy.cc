#include "controlplane/nv_backupd_proxy.h"

#include "controlplane/nv_json.h"
#include "controlplane/nv_proxy_settings.h"
#include "platform/bl_function.h"
#include "platform/bl_string.h"
#include "platform/bl_time.h"
#include "platform/bl_util.h"
#include "platform/log/bl_log.h"

NvChallengeStore NvBackupdProxy::_challenge_store;

namespace {

const char kHosts[] = "/zq/r/hosts";
const char kHostsV2[] = "/zq/r/v2/hosts";
const char kInstances[] = "/zq/r/v2/instances";
const char kUsers[] = "/zq/r/v2/users";
const char kJsonRpc[] = "/zq/jr";
const char kCdmCopies[] = "/zq/r/v2/cdm/copies";

bool Parse(const std::string& info, Json::Value* root) {
  if (NvParseJson(info, root)) return true;
  BL_TRACE("parse json failed:%s", info.c_str());
  return false;
}

std::string Lower(const std::string& text) {
  bl::BlString s(text.c_str());
  s.ToLowerCase();
  return std::string(s.GetString());
}

// The "name" (or "uuid") of the first row whose other member equals want.
std::string FindUserField(const std::string& reply, const char* match_key,
                          const std::string& want, const char* result_key) {
  Json::Value root;
  if (!Parse(reply, &root)) return std::string();
  NvJsonReader r;
  const Json::Value& rows = r.Array(root, "rows");
  for (const Json::Value& row : rows) {
    const std::string key = r.Text(row, match_key);
    const std::string result = r.Text(row, result_key);
    if (!r.ok()) break;
    if (key == want) return result;
  }
  if (!r.ok()) BL_TRACE("parse json failed:%s", reply.c_str());
  return std::string();
}

}  // namespace

NvBackupdProxy::NvBackupdProxy(const std::string& server_ip)
    : NvDaemonProxy(server_ip) {
  std::unique_ptr<NvServerConfig> config =
      _ConfigureServer(server_ip, [](NvServerConfig* c) {
        return c->GetControlServerIP();
      });
  _port = config->GetBackupdPort();
  _http_timeout = config->GetHttpTimtout();
}

NvBackupdProxy::~NvBackupdProxy() {}

bool NvBackupdProxy::_FirstRow(const std::string& info, Json::Value* row) {
  Json::Value root;
  if (!Parse(info, &root)) return false;
  NvJsonReader r;
  const int64_t total = r.Int64(root, "total");
  const Json::Value& rows = r.Array(root, "rows");
  if (!r.ok() || !root.isObject() || total < 1 || rows.empty()) {
    if (!r.ok()) BL_TRACE("parse json failed:%s", info.c_str());
    return false;
  }
  if (!rows[0].isObject()) {
    BL_TRACE("parse json failed:%s", info.c_str());
    return false;
  }
  *row = rows[0];
  return true;
}

// ---- hosts ----------------------------------------------------------------

std::string NvBackupdProxy::HostGetInfo(const std::string& host_uuid) {
  UrlParams params = {{"scope", "all"}, {"uuid", host_uuid}};
  std::string ret;
  if (!NvGet(kHostsV2, &params, &ret)) return std::string();
  if (_CheckEmpty(ret)) {
    BL_TRACE("Host not found:uuid=%s", host_uuid.c_str());
    return std::string();
  }
  return ret;
}

bool NvBackupdProxy::HostIsExist(const std::string& host_uuid) {
  return !HostGetInfo(host_uuid).empty();
}

bool NvBackupdProxy::HostAdd(const std::string& /*host_uuid*/,
                             const std::string& host_info) {
  return NvPost(kHosts, nullptr, host_info, nullptr);
}

bool NvBackupdProxy::HostUpdate(const std::string& host_uuid,
                                const std::string& host_info) {
  UrlParams params = {{"uuid", host_uuid}};
  return NvPut(kHosts, &params, host_info, nullptr);
}

bool NvBackupdProxy::HostUpdateAlias(const std::string& host_uuid,
                                     const std::string& alias) {
  Json::Value body;
  body["alias"] = alias;
  return HostUpdate(host_uuid, NvStyled(body));
}

bool NvBackupdProxy::HostBindUser(const std::string& host_uuid,
                                  const std::string& user_uuid) {
  Json::Value body;
  body["user_uuid"] = user_uuid;
  return HostUpdate(bl::BlUtil::BlToUUID2(host_uuid), NvStyled(body));
}

bool NvBackupdProxy::HostDelete(const std::string& host_uuid) {
  UrlParams params = {{"uuid", host_uuid}};
  return NvDelete(kHosts, &params, std::string(), nullptr);
}

bool NvBackupdProxy::HostUpdateStatus(const std::string& host_uuid,
                                      bool is_online) {
  const std::string info = HostGetInfo(host_uuid);
  if (info.empty()) {
    BL_TRACE("host info get failed(may not register): host_uuid = %s",
             host_uuid.c_str());
    return false;
  }
  Json::Value row;
  if (!_FirstRow(info, &row)) return false;
  Json::Value& ext = row["extended_attrs"];
  if (!ext.isNull() && !ext.isObject()) {
    BL_TRACE("parse json failed:%s", info.c_str());
    return false;
  }
  if (is_online) {
    row["online"] = true;
    ext["state"] = "online";
    row["state"] = "registered";
  } else {
    ext["state"] = "offline";
    row["online"] = false;
  }
  return HostUpdate(host_uuid, NvStyled(row));
}

int NvBackupdProxy::HostGetNetworkID(const std::string& host_uuid) {
  const std::string info = HostGetInfo(host_uuid);
  if (info.empty()) {
    BL_TRACE("HostGetInfo failed: host_uuid = %s", host_uuid.c_str());
    return 0;
  }
  Json::Value row;
  if (!_FirstRow(info, &row)) return 0;
  NvJsonReader r;
  const int id = r.Int(row, "network_id");
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", info.c_str());
    return 0;
  }
  return id;
}

bool NvBackupdProxy::HostGetModules(const std::string& host_uuid,
                                    std::vector<std::string>* modules) {
  const std::string info = HostGetInfo(host_uuid);
  if (info.empty()) {
    BL_TRACE("host info get failed(may not register): host_uuid = %s",
             host_uuid.c_str());
    return false;
  }
  Json::Value row;
  if (!_FirstRow(info, &row)) return false;
  NvJsonReader r;
  std::vector<std::string> found;
  for (const Json::Value& m : r.Array(row, "modules")) found.push_back(r.AsText(m));
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", info.c_str());
    return false;
  }
  modules->insert(modules->end(), found.begin(), found.end());
  return true;
}

bool ModuleInHostModules(const std::vector<std::string>& host_modules,
                         const std::string& module_name) {
  for (const std::string& m : host_modules)
    if (m == module_name) return true;
  return false;
}

bool InHostModules(std::vector<std::string>& host_modules,
                   const std::vector<std::string>& modules) {
  for (const std::string& m : modules) {
    if (!ModuleInHostModules(host_modules, m)) {
      BL_TRACE("new module:%s", m.c_str());
      host_modules.push_back(m);
      return false;
    }
  }
  return true;
}

bool NvBackupdProxy::HostUpdateModules(const std::string& host_uuid,
                                       const std::vector<std::string>& modules) {
  std::vector<std::string> host_modules;
  if (!HostGetModules(host_uuid, &host_modules)) {
    BL_TRACE("HostGetModules failed:host_uuid=%s", host_uuid.c_str());
    return false;
  }
  // Every missing module goes into one update, so none is left unregistered
  // behind a true result.
  bool missing = false;
  while (!InHostModules(host_modules, modules)) missing = true;
  if (!missing) return true;
  BL_TRACE("host_modules:%lld, modules:%lld",
           static_cast<long long>(host_modules.size()),
           static_cast<long long>(modules.size()));
  Json::Value body;
  body["modules"] = Json::Value(Json::arrayValue);
  for (const std::string& m : host_modules) body["modules"].append(m);
  const std::string text = NvStyled(body);
  BL_TRACE("HostUpdateModules: host_uuid = %s, params = %s", host_uuid.c_str(),
           text.c_str());
  return HostUpdate(host_uuid, text);
}

bool NvBackupdProxy::HostUpdateUUID(const std::string& old_uuid,
                                    const std::string& new_uuid) {
  UrlParams params = {{"host_uuid", old_uuid}};
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return NvPut("/zq/r/v2/agent/uuid", &params,
               Json::writeString(w, Json::Value(new_uuid)), nullptr);
}

std::string NvBackupdProxy::GetLocalHostInfo() {
  Json::Value req;
  req["id"] = bl::BlFunction::BlGenerateUUID2();
  req["jsonrpc"] = "2.0";
  req["method"] = "host.info";
  const std::string body = NvStyled(req);
  BL_TRACE("param:%s", body.c_str());
  std::string ret;
  if (!NvPost(kJsonRpc, nullptr, body, &ret)) {
    BL_TRACE("GetLocalHostInfo failed");
    return std::string();
  }
  return ret;
}

// ---- instances and resources ---------------------------------------------

std::string NvBackupdProxy::ResourceGetInfo(const std::string& resource_uuid) {
  bool request_failed = false;
  return _ResourceGetInfo(resource_uuid, &request_failed);
}

std::string NvBackupdProxy::_ResourceGetInfo(const std::string& resource_uuid,
                                             bool* request_failed) {
  UrlParams params = {{"uuid", resource_uuid}};
  std::string ret;
  if (!NvGet(kInstances, &params, &ret)) {
    BL_TRACE("failed");
    *request_failed = true;
    return std::string();
  }
  if (_CheckEmpty(ret)) {
    BL_TRACE("Resource not found:uuid=%s", resource_uuid.c_str());
    return std::string();
  }
  Json::Value root;
  if (!Parse(ret, &root)) return std::string();
  NvJsonReader r;
  const int64_t total = r.Int64(root, "total");
  if (!r.ok() || total <= 0) return std::string();
  return ret;
}

bool NvBackupdProxy::InstanceIsExist(const std::string& uuid) {
  return !ResourceGetInfo(uuid).empty();
}

bool NvBackupdProxy::InstanceAdd(const std::string& uuid,
                                 const std::string& instance_info) {
  const std::string info = ResourceGetInfo(uuid);
  if (info.empty()) {
    BL_TRACE("instance create info:%s", instance_info.c_str());
    return NvPost(kInstances, nullptr, instance_info, nullptr);
  }
  Json::Value row;
  if (!_FirstRow(info, &row)) return false;
  NvJsonReader r;
  const std::string state = r.Text(r.Object(row, "extended_attrs"), "state");
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", info.c_str());
    return false;
  }
  if (state == "online") {
    BL_TRACE("instance not need update:%s", uuid.c_str());
    return true;
  }
  BL_TRACE("instance need update:%s", uuid.c_str());
  BL_TRACE("instance update info:%s", instance_info.c_str());
  UrlParams params = {{"uuid", uuid}};
  return NvPut(kInstances, &params, instance_info, nullptr);
}

bool NvBackupdProxy::ResourceUpdateStatus(const std::string& resource_uuid,
                                          bool is_online) {
  bool request_failed = false;
  const std::string info = _ResourceGetInfo(resource_uuid, &request_failed);
  // Only an instance the daemon answered for as unknown counts as done.
  if (request_failed) return false;
  if (info.empty()) {
    BL_TRACE("ResourceGetInfo failed(may not register):resource_uuid = %s",
             resource_uuid.c_str());
    return true;
  }
  Json::Value row;
  if (!_FirstRow(info, &row)) return false;
  const std::string wanted = is_online ? "online" : "offline";
  NvJsonReader r;
  const std::string state = r.Text(r.Object(row, "extended_attrs"), "state");
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", info.c_str());
    return false;
  }
  if (state == wanted) {
    if (is_online)
      BL_TRACE("instance not need update status: uuid = %s, status = online",
               resource_uuid.c_str());
    else
      BL_TRACE("instance not need update status: uuid = %s, status = offline",
               resource_uuid.c_str());
    return true;
  }
  row["extended_attrs"]["state"] = wanted;
  const std::string body = NvStyled(row);
  BL_TRACE("instance need update status: uuid = %s, status = %s",
           resource_uuid.c_str(), wanted.c_str());
  BL_TRACE("params:%s", body.c_str());
  UrlParams params = {{"uuid", resource_uuid}};
  return NvPut(kInstances, &params, body, nullptr);
}

std::string NvBackupdProxy::HostGetInstanceUUID(const std::string& host_uuid,
                                                const std::string& instance_type) {
  UrlParams params = {{"host_uuid", host_uuid}};
  std::string ret;
  if (!NvGet(kInstances, &params, &ret)) return std::string();
  Json::Value root;
  if (!Parse(ret, &root)) return std::string();
  const std::string wanted = Lower(bl::BlUtil::BlToUUID2(host_uuid));
  NvJsonReader r;
  for (const Json::Value& row : r.Array(root, "rows")) {
    const std::string h = r.Text(row, "host_uuid");
    const std::string t = r.Text(row, "type");
    const std::string u = r.Text(row, "uuid");
    if (!r.ok()) break;
    if (h == wanted && t == instance_type) return u;
  }
  if (!r.ok()) BL_TRACE("parse json failed:%s", ret.c_str());
  return std::string();
}

bool NvBackupdProxy::InstanceGetRelatedResource(
    const std::string& instance_uuid, std::string* host_uuid,
    std::string* resource_uuid, std::string* agent, std::string* host,
    std::string* resource) {
  UrlParams params = {{"scope", "all"}, {"instance_uuid", instance_uuid}};
  std::string ret;
  if (!NvGet("/zq/r/v2/resources", &params, &ret)) {
    BL_TRACE("InstanceGetRelatedResource failed");
    return false;
  }
  Json::Value root;
  if (!Parse(ret, &root)) return false;
  const std::string lower = Lower(instance_uuid);
  NvJsonReader r;
  for (const Json::Value& row : r.Array(root, "rows")) {
    for (const Json::Value& inst : r.Array(row, "instances")) {
      const std::string u = r.Text(inst, "uuid");
      if (!r.ok()) break;
      if (u != instance_uuid && u != lower) continue;
      const std::string h_uuid = r.Text(inst, "host_uuid");
      const std::string h = r.Text(inst, "name");
      const std::string a = r.Text(row, "module");
      const std::string res_uuid = r.Text(row, "uuid");
      const std::string res = r.Text(row, "name");
      if (!r.ok()) break;
      *host_uuid = h_uuid;
      *host = h;
      *agent = a;
      *resource_uuid = res_uuid;
      *resource = res;
      return true;
    }
    if (!r.ok()) break;
  }
  if (!r.ok()) BL_TRACE("parse json failed:%s", ret.c_str());
  return false;
}

// ---- users -----------------------------------------------------------------

std::string NvBackupdProxy::UserGetName(const std::string& user_uuid) {
  UrlParams params = {{"scope", "all"}, {"uuid", user_uuid}};
  std::string ret;
  if (!NvGet(kUsers, &params, &ret)) return std::string();
  return FindUserField(ret, "uuid", user_uuid, "name");
}

std::string NvBackupdProxy::UserGetUuid(const std::string& user_name) {
  UrlParams params = {{"scope", "all"}, {"name", user_name}};
  std::string ret;
  if (!NvGet(kUsers, &params, &ret)) return std::string();
  return FindUserField(ret, "name", user_name, "uuid");
}

// ---- events, histories, supervision ---------------------------------------

bool NvBackupdProxy::AuditLogAdd(const std::string& source,
                                 const std::string& facility,
                                 const std::string& module, bool succeed,
                                 int code, const std::string& user_uuid,
                                 const std::vector<std::string>& params) {
  Json::Value body;
  body["audit_time"] =
      bl::BlTime::ToUtcTime(bl::BlTime::Now(bl::BlTime::REALTIME).ToDateTime());
  body["source"] = source;
  body["facility"] = facility;
  body["module"] = module;
  body["succeed"] = succeed;
  body["code"] = code;
  body["user_uuid"] = user_uuid;
  for (const std::string& p : params) body["params"].append(p);
  const std::string text = NvStyled(body);
  BL_TRACE("params:%s", text.c_str());
  return NvPost("/zq/r/v2/audit/logs", nullptr, text, nullptr);
}

bool NvBackupdProxy::AuditLogAdd(const std::string& source,
                                 const std::string& facility,
                                 const std::string& module, bool succeed,
                                 int code, const std::string& user_uuid,
                                 const std::string& string_params) {
  return AuditLogAdd(source, facility, module, succeed, code, user_uuid,
                     std::vector<std::string>{string_params});
}

bool NvBackupdProxy::WarningReport(std::string& warning_info) {
  return NvPost("/zq/r/v2/alerts", nullptr, warning_info, nullptr);
}

bool NvBackupdProxy::HistorySubmit(const std::string& his_info) {
  BL_TRACE("params:%s", his_info.c_str());
  return NvPost("/zq/r/v2/job/histories", nullptr, his_info, nullptr);
}

std::string NvBackupdProxy::CdHistoryGet(int his_id) {
  _port = 0;
  UrlParams params = {{"id", bl::BlUtil::BlNumToString(his_id)}};
  std::string ret;
  if (!NvGet("/nv/norvaneHistory/", &params, &ret)) return std::string();
  return ret;
}

std::string NvBackupdProxy::MasterGetIP() {
  std::string ret;
  if (!NvGet("/zq/r/supervision/superior", nullptr, &ret)) return std::string();
  Json::Value root;
  if (!Parse(ret, &root)) return std::string();
  NvJsonReader r;
  const std::string host = r.Text(root, "host");
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", ret.c_str());
    return std::string();
  }
  return host;
}

// ---- copy-data-management --------------------------------------------------

bool NvBackupdProxy::CdmCopyCreate(const std::string& copy_info) {
  return NvPost(kCdmCopies, nullptr, copy_info, nullptr);
}

bool NvBackupdProxy::CdmGetCopyUuid(const std::string& pool_uuid,
                                    const std::string& snapshot_uuid,
                                    std::string& copy_uuid) {
  UrlParams params = {{"snapshot_uuid", snapshot_uuid}, {"pool_uuid", pool_uuid}};
  std::string ret;
  if (!NvGet(kCdmCopies, &params, &ret)) return false;
  Json::Value root;
  if (!NvParseJson(ret, &root)) {
    BL_TRACE("Failed to parse copy respond: %s", ret.c_str());
    return false;
  }
  NvJsonReader r;
  const Json::Value& rows = r.Array(root, "rows");
  if (!r.ok() || !root.isObject() || rows.empty()) {
    BL_TRACE("Failed to get copy info");
    return false;
  }
  const std::string uuid = r.Text(rows[0], "uuid");
  if (!r.ok()) {
    BL_TRACE("Failed to parse copy respond: %s", ret.c_str());
    return false;
  }
  copy_uuid = uuid;
  return true;
}

namespace {

Json::Value CopyRequest(const std::string& action, const Json::Value& inner) {
  Json::Value req;
  req["method"] = "cdm.copy.request";
  req["params"]["action"] = action;
  req["params"]["params"] = inner;
  return req;
}

}  // namespace

bool NvBackupdProxy::CdmCopyDelete(const std::string& pool_uuid,
                                   const std::string& snapshot_uuid) {
  Json::Value inner;
  inner["pool_uuid"] = pool_uuid;
  inner["snapshot_uuid"] = snapshot_uuid;
  Json::Value req = CopyRequest("remove", inner);
  req["id"] = snapshot_uuid;
  const std::string body = NvStyled(req);
  BL_TRACE("params:%s", body.c_str());
  return NvPost(kJsonRpc, nullptr, body, nullptr);
}

std::string NvBackupdProxy::CdmCreateExportation(const std::string& snapshot_uuid) {
  Json::Value inner;
  inner["copy_uuid"] = snapshot_uuid;
  inner["lun_num"] = 1;
  Json::Value req = CopyRequest("share", inner);
  req["id"] = bl::BlFunction::BlGenerateUUID2();
  const std::string body = NvStyled(req);
  BL_TRACE("params:%s", body.c_str());
  std::string ret;
  if (!NvPost(kJsonRpc, nullptr, body, &ret)) return std::string();
  BL_TRACE("ret:%s", ret.c_str());
  Json::Value root;
  if (!Parse(ret, &root)) return std::string();
  NvJsonReader r;
  const std::string result = r.Text(root, "result");
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", ret.c_str());
    return std::string();
  }
  return result;
}

bool NvBackupdProxy::CdmDeleteExportation(const std::string& clone_uuid) {
  Json::Value inner;
  inner["exportation_uuid"] = clone_uuid;
  Json::Value req = CopyRequest("unshare", inner);
  req["id"] = clone_uuid;
  const std::string body = NvStyled(req);
  BL_TRACE("params:%s", body.c_str());
  return NvPost(kJsonRpc, nullptr, body, nullptr);
}

bool NvBackupdProxy::CdmSetCloneMountInfo(const std::string& clone_uuid,
                                          const std::string& client_uuid,
                                          const std::string& object_name,
                                          const std::string& task_name) {
  Json::Value req;
  req["method"] = "cdm.notify";
  Json::Value& p = req["params"];
  p["type"] = "exportation";
  p["state"] = "mounted";
  p["uuid"] = clone_uuid;
  p["host_uuid"] = bl::BlUtil::BlToUUID2(client_uuid);
  p["extended_attrs"]["mount_info"]["object_name"] = object_name;
  p["extended_attrs"]["mount_info"]["task_name"] = task_name;
  const std::string body = NvStyled(req);
  BL_TRACE("params:%s", body.c_str());
  return NvPost(kJsonRpc, nullptr, body, nullptr);
}
