#include "controlplane/nv_storaged_proxy.h"

#include <cmath>
#include <limits>

#include "controlplane/nv_backupd_proxy.h"
#include "controlplane/nv_json.h"
#include "controlplane/nv_proxy_settings.h"
#include "controlplane/nv_url.h"
#include "platform/files/bl_directory.h"
#include "platform/log/bl_log.h"

NvChallengeStore NvStoragedProxy::_challenge_store;

namespace {

const char kDevice[] = "/zq/r/storage/catalog/device";
const char kMetadata[] = "/zq/r/storage/catalog/device/metadata";
const char kCatalog[] = "/zq/r/storage/catalog";
const char kScsiPool[] = "/zq/r/pool";
const char kLun[] = "/zq/r/scsipool/lun";
const char kSnapshot[] = "/zq/r/scsipool/snapshot";
const int kLongTimeout = 3600;

bool Parse(const std::string& info, Json::Value* root) {
  if (NvParseJson(info, root)) return true;
  BL_TRACE("parse json failed:%s", info.c_str());
  return false;
}

// The acls array of an export: one object per initiator, JSON null when
// there is none.
Json::Value Acls(const std::vector<std::string>& wwns, const std::string* host) {
  Json::Value acls;
  for (const std::string& w : wwns) {
    Json::Value a;
    a["initiator"] = w;
    if (host != nullptr) a["host_uuid"] = *host;
    acls.append(a);
  }
  return acls;
}

}  // namespace

NvStoragedProxy::NvStoragedProxy(const std::string& server_ip)
    : NvDaemonProxy(server_ip) {
  std::unique_ptr<NvServerConfig> config =
      _ConfigureServer(server_ip, [](NvServerConfig* c) {
        return c->IsEnableIPv6() ? c->GetServerIPv6() : c->GetServerIP();
      });
  _port = config->GetStoragedPort();
  _storaged_installed = config->CheckStoraged();
}

NvStoragedProxy::~NvStoragedProxy() {}

std::string NvStoragedProxy::GetIpFromUrl(const std::string& url) {
  return NvUrlHost(url);
}

std::string NvStoragedProxy::GetLunIdFromUrl(const std::string& url,
                                             const std::string& separate_character) {
  return NvUrlFourthPiece(url, separate_character);
}

// ---- catalog, file URIs, FC, replication ----------------------------------

bool NvStoragedProxy::HostBindDevice(const std::string& host_uuid,
                                     const std::string& device_uuid,
                                     const std::string& sys_group) {
  UrlParams params = {{"uuid", device_uuid}};
  Json::Value body;
  body["host_id"] = host_uuid;
  body["sysname"] = sys_group;
  if (!NvPut(kDevice, &params, NvStyled(body), nullptr)) {
    BL_TRACE("failed");
    return false;
  }
  return true;
}

bool NvStoragedProxy::HostBindDevice(const std::string& host_uuid,
                                     const std::string& device_uuid) {
  return HostBindDevice(host_uuid, device_uuid, "Linux");
}

bool NvStoragedProxy::DeviceSubmitMetadata(const std::string& pool_uuid,
                                           const std::string& device_uuid,
                                           const std::vector<BPFileInfo>& files) {
  for (const BPFileInfo& f : files) {
    Json::Value body;
    body["pool_uuid"] = pool_uuid;
    body["device_uuid"] = device_uuid;
    body["grouping"] = "Linux";
    body["file"] = f.file_path;
    body["size"] = static_cast<Json::UInt64>(f.file_size);
    if (!NvPost(kMetadata, nullptr, NvStyled(body), nullptr)) {
      BL_TRACE("failed");
      return false;
    }
  }
  return true;
}

bool NvStoragedProxy::DeviceDeleteMetadata(const std::string& pool_uuid,
                                           const std::vector<std::string>& files) {
  for (const std::string& path : files) {
    UrlParams params = {{"pool_uuid", pool_uuid}, {"path", path}, {"grouping", "Linux"}};
    if (!NvDelete(kMetadata, &params, std::string(), nullptr)) {
      BL_TRACE("failed");
      return false;
    }
  }
  return true;
}

bool NvStoragedProxy::StorageCatalogAdd(const std::string& catalog_info) {
  BL_TRACE("params:%s", catalog_info.c_str());
  if (!NvPost(kCatalog, nullptr, catalog_info, nullptr)) {
    BL_TRACE("StorageCatalogAdd failed");
    return false;
  }
  return true;
}

bool NvStoragedProxy::StoragePoolGetCatalogUuids(
    const std::string& pool_uuid, std::vector<std::string>* catalog_uuids,
    std::vector<int64_t>* catalog_sizes) {
  UrlParams params = {{"pool_uuid", pool_uuid}};
  std::string ret;
  if (!NvGet(kCatalog, &params, &ret)) {
    BL_TRACE("StoragePoolGetCatalogUuids failed");
    return false;
  }
  Json::Value root;
  if (!Parse(ret, &root)) return false;
  NvJsonReader r;
  std::vector<std::string> uuids;
  std::vector<int64_t> sizes;
  for (const Json::Value& row : r.Array(root, "rows")) {
    uuids.push_back(r.Text(row, "uuid"));
    sizes.push_back(r.Int64(row, "size"));
  }
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", ret.c_str());
    return false;
  }
  catalog_uuids->insert(catalog_uuids->end(), uuids.begin(), uuids.end());
  if (catalog_sizes != nullptr)
    catalog_sizes->insert(catalog_sizes->end(), sizes.begin(), sizes.end());
  return true;
}

bool NvStoragedProxy::PoolGetAll(std::vector<std::string>* pool_uuids) {
  std::string ret;
  if (!NvGet("/zq/r/storage/catalog/pool", nullptr, &ret)) return false;
  Json::Value root;
  if (!Parse(ret, &root)) return false;
  NvJsonReader r;
  std::vector<std::string> uuids;
  for (const Json::Value& row : r.Array(root, "rows"))
    uuids.push_back(r.Text(row, "uuid"));
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", ret.c_str());
    return false;
  }
  pool_uuids->insert(pool_uuids->end(), uuids.begin(), uuids.end());
  return true;
}

bool NvStoragedProxy::PoolGetLocallAll(std::vector<std::string>* pool_uuids) {
  if (!_storaged_installed) return true;
  return PoolGetAll(pool_uuids);
}

std::string NvStoragedProxy::StorageGetMountPath() {
  const char path[] = "/zq/r/file_uris";
  std::string ret;
  if (!NvGet(path, nullptr, &ret)) {
    BL_TRACE("NvGet failed: %s", path);
    return std::string();
  }
  Json::Value root;
  if (!Parse(ret, &root)) return std::string();
  NvJsonReader r;
  for (const Json::Value& e : r.AsArray(root)) {
    const std::string uri = r.Text(e, "uri");
    const std::string dir = r.Text(e, "dir");
    if (!r.ok()) break;
    if (uri == "/zq/data") return bl::BlDirectory::BlAppendBackSlash(dir);
  }
  if (!r.ok()) BL_TRACE("parse json failed:%s", ret.c_str());
  return std::string();
}

bool NvStoragedProxy::StorageGetBindHost(const std::string& pool_uuid,
                                         const std::string& storage_uuid,
                                         std::string& bind_host_uuid) {
  UrlParams params = {{"pool_uuid", pool_uuid}};
  std::string ret;
  if (!NvGet(kDevice, &params, &ret)) {
    BL_TRACE("StorageGetBindHost failed");
    return false;
  }
  Json::Value root;
  if (!Parse(ret, &root)) return false;
  NvJsonReader r;
  std::string found = bind_host_uuid;
  for (const Json::Value& row : r.Array(root, "rows")) {
    const std::string uuid = r.Text(row, "uuid");
    const Json::Value& attrs = r.Member(row, "extended_attrs");
    if (!r.ok()) break;
    if (uuid != storage_uuid || !attrs.isObject() ||
        !attrs["bound_host"].isObject())
      continue;
    found = r.Text(attrs["bound_host"], "host_id");
    if (!r.ok()) break;
    if (!found.empty()) {
      bind_host_uuid = found;
      BL_TRACE("host[%s] is bond on device[%s]", bind_host_uuid.c_str(),
               storage_uuid.c_str());
      return true;
    }
  }
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", ret.c_str());
    return false;
  }
  bind_host_uuid = found;
  BL_TRACE("host[%s] is not bond on device[%s]", bind_host_uuid.c_str(),
           storage_uuid.c_str());
  return true;
}

std::string NvStoragedProxy::ReplicateStatusGet() {
  std::string ret;
  if (!NvGet("/zq/r/storage/catalog/replicate/job", nullptr, &ret))
    return std::string();
  return ret;
}

std::string NvStoragedProxy::FcTargetGetStatus() {
  std::string ret;
  if (!NvGet("/zq/r/lio/express/fc/hosts", nullptr, &ret)) {
    BL_TRACE("failed");
    return std::string();
  }
  return ret;
}

std::string NvStoragedProxy::FcTargetsGet() {
  std::string ret;
  if (!NvGet("/zq/r/lio/express/fc/targets", nullptr, &ret)) return std::string();
  return ret;
}

// ---- SCSI pools, LUNs and snapshots ----------------------------------------

bool NvStoragedProxy::_PostRead(const std::string& path, const std::string& body,
                                const char* key, std::string* text, int* number,
                                const char* fail_message) {
  std::string ret;
  if (!NvPost(path, nullptr, body, &ret)) {
    if (fail_message != nullptr) BL_TRACE("%s", fail_message);
    return false;
  }
  Json::Value root;
  if (!Parse(ret, &root)) return false;
  NvJsonReader r;
  std::string t;
  int n = 0;
  if (number != nullptr)
    n = r.Int(root, key);
  else
    t = r.Text(root, key);
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", ret.c_str());
    return false;
  }
  if (number != nullptr) *number = n;
  if (text != nullptr) *text = t;
  return true;
}

std::string NvStoragedProxy::ZfsPoolCreateDevice(const std::string& pool_uuid,
                                                 int64_t size) {
  SetTimeOut(kLongTimeout);
  if (size < 0) {
    // Sent unsigned, a negative size would ask for an enormous LUN.
    BL_TRACE("ZfsPoolCreateDevice refused: size = %lld",
             static_cast<long long>(size));
    return std::string();
  }
  Json::Value body;
  body["pool_id"] = pool_uuid;
  body["lun_size"] = static_cast<Json::UInt64>(size);
  body["export"] = false;
  std::string lun_id;
  if (!_PostRead(kLun, NvStyled(body), "lun_id", &lun_id, nullptr, nullptr))
    return std::string();
  BL_TRACE("lun_id:%s", lun_id.c_str());
  return lun_id;
}

bool NvStoragedProxy::ZfsPoolDeleteDevice(const std::string& pool_uuid,
                                          const std::string& lun_id) {
  SetTimeOut(kLongTimeout);
  UrlParams params = {{"pool_id", pool_uuid}, {"lun_id", lun_id}, {"force", "true"}};
  return NvDelete(kLun, &params, std::string(), nullptr);
}

bool NvStoragedProxy::IscsiPoolRevert(const std::string& pool_uuid,
                                      const std::string& lun_id, bool is_force) {
  SetTimeOut(kLongTimeout);
  Json::Value body;
  body["pool_id"] = pool_uuid;
  body["lun_id"] = lun_id;
  body["force"] = is_force;
  const std::string text = NvStyled(body);
  std::string ret;
  if (!NvPut(kLun, nullptr, text, &ret)) {
    BL_TRACE("IscsiPoolRevert:%s", text.c_str());
    return false;
  }
  BL_TRACE("ret:%s", ret.c_str());
  return true;
}

bool NvStoragedProxy::_GetArrayMembers(const std::string& path,
                                       const UrlParams& params, const char* key,
                                       std::vector<std::string>* out,
                                       const char* fail_message) {
  std::string ret;
  if (!NvGet(path, &params, &ret)) {
    if (fail_message != nullptr) BL_TRACE("%s", fail_message);
    return false;
  }
  Json::Value root;
  if (!Parse(ret, &root)) return false;
  NvJsonReader r;
  std::vector<std::string> got;
  for (const Json::Value& e : r.AsArray(root)) got.push_back(r.Text(e, key));
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", ret.c_str());
    return false;
  }
  out->insert(out->end(), got.begin(), got.end());
  return true;
}

bool NvStoragedProxy::IscsiPoolGetUuids(std::vector<std::string>* pool_uuids) {
  SetTimeOut(kLongTimeout);
  return _GetArrayMembers(kScsiPool, {{"type", "scsi"}}, "pool_id", pool_uuids,
                          nullptr);
}

bool NvStoragedProxy::IscsiPoolGetLunUuids(const std::string& pool_uuid,
                                           std::vector<std::string>* lun_uuids) {
  SetTimeOut(kLongTimeout);
  return _GetArrayMembers(kLun, {{"pool_id", pool_uuid}}, "lun_id", lun_uuids,
                          nullptr);
}

std::string NvStoragedProxy::IscsiLunGetPoolUuid(const std::string& lun_uuid) {
  std::vector<std::string> pools;
  IscsiPoolGetUuids(&pools);
  for (const std::string& pool : pools) {
    std::vector<std::string> luns;
    IscsiPoolGetLunUuids(pool, &luns);
    for (const std::string& lun : luns)
      if (lun == lun_uuid) return pool;
  }
  return std::string();
}

int64_t NvStoragedProxy::ZfsGetPoolSize(const std::string& pool_uuid) {
  SetTimeOut(kLongTimeout);
  UrlParams params = {{"type", "scsi"}, {"pool_id", pool_uuid}};
  std::string ret;
  if (!NvGet(kScsiPool, &params, &ret)) return 0;
  Json::Value root;
  if (!Parse(ret, &root)) return 0;
  NvJsonReader r;
  for (const Json::Value& e : r.AsArray(root)) {
    const std::string id = r.Text(e, "pool_id");
    if (!r.ok()) break;
    if (id != pool_uuid) continue;
    const double total = std::trunc(r.Double(e, "total_size"));
    const double used = std::trunc(r.Double(e, "used_size"));
    if (!r.ok() || std::fabs(total) >= 9.2e18 || std::fabs(used) >= 9.2e18) {
      r.Fail();
      break;
    }
    return static_cast<int64_t>(total) - static_cast<int64_t>(used);
  }
  if (!r.ok()) BL_TRACE("parse json failed:%s", ret.c_str());
  return 0;
}

std::string NvStoragedProxy::ZfsSnapshotCreate(const std::string& pool_uuid,
                                               const std::string& lun_id,
                                               const std::string& catalog_uuid) {
  SetTimeOut(kLongTimeout);
  Json::Value body;
  body["pool_id"] = pool_uuid;
  body["lun_id"] = lun_id;
  if (!catalog_uuid.empty()) body["catalog_uuid"] = catalog_uuid;
  const std::string text = NvStyled(body);
  BL_TRACE("params:%s", text.c_str());
  std::string id;
  if (!_PostRead(kSnapshot, text, "snapshot_id", &id, nullptr, nullptr))
    return std::string();
  BL_TRACE("snapshot_id:%s", id.c_str());
  return id;
}

bool NvStoragedProxy::ZfsSnapshotDelete(const std::string& pool_uuid,
                                        const std::string& snapshot_id) {
  SetTimeOut(kLongTimeout);
  UrlParams params = {{"pool_id", pool_uuid}, {"snapshot_id", snapshot_id}};
  return NvDelete(kSnapshot, &params, std::string(), nullptr);
}

bool NvStoragedProxy::CdmPoolGetSnapshots(const std::string& pool_uuid,
                                          std::vector<std::string>* snapshot_uuids) {
  SetTimeOut(kLongTimeout);
  return _GetArrayMembers(kSnapshot, {{"pool_id", pool_uuid}}, "id",
                          snapshot_uuids, "CdmPoolGetSnapshots failed");
}

bool NvStoragedProxy::LanfreeLunidMatchStorageUuid(
    const std::vector<NvStorageInfo>& storage_list, const std::string& lun_id,
    std::string& storage_uuid) {
  return NvMatchLunStorage(storage_list, lun_id, storage_uuid);
}

bool NvStoragedProxy::LanfreePoolGetLunInfo(const std::string& pool_uuid,
                                            std::vector<NvFcLunInfo>& fc_lun_list) {
  SetTimeOut(kLongTimeout);
  UrlParams params = {{"pool_id", pool_uuid}};
  std::string ret;
  if (!NvGet(kLun, &params, &ret)) {
    BL_TRACE("LanfreePoolGetLunInfo failed");
    return false;
  }
  Json::Value root;
  if (!Parse(ret, &root)) return false;
  NvBackupdProxy backupd("");
  std::vector<NvStorageInfo> storages;
  if (!backupd.GetPoolStorageInfo(pool_uuid, storages)) {
    BL_TRACE("get pool[%s] storage list failed ", pool_uuid.c_str());
    return false;
  }
  NvJsonReader r;
  const Json::Value& luns = r.AsArray(root);
  for (const Json::Value& e : luns) {
    NvFcLunInfo lun;
    lun.lun_id = r.Text(e, "lun_id");
    lun.lun_number = e.isObject() && e.isMember("lun_num") ? r.Int(e, "lun_num") : -1;
    lun.lun_target = r.Text(e, "target");
    lun.lun_type = r.Text(e, "type");
    const uint64_t max_size = r.UInt64(e, "max_size");
    const uint64_t size = r.UInt64(e, "size");
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (max_size > limit || size > limit) r.Fail();
    lun.max_size = static_cast<int64_t>(max_size);
    lun.size = static_cast<int64_t>(size);
    const Json::Value& acls = r.Member(e, "acls");
    if (acls.isArray()) {
      for (const Json::Value& a : acls) lun.lun_acls.push_back(r.Text(a, "initiator"));
    }
    if (!r.ok()) break;
    if (!LanfreeLunidMatchStorageUuid(storages, lun.lun_id, lun.lun_storage_id)) {
      BL_TRACE("the lun[%s][%d] find storage uuid failed", lun.lun_id.c_str(),
               lun.lun_number);
      return false;
    }
    fc_lun_list.push_back(lun);
  }
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", ret.c_str());
    return false;
  }
  return true;
}

bool NvStoragedProxy::LanfreePoolCreateReadonlySnap(const std::string& pool_uuid,
                                                    const std::string& lun_id,
                                                    std::string& r_snap_id) {
  SetTimeOut(kLongTimeout);
  Json::Value body;
  body["pool_id"] = pool_uuid;
  body["lun_id"] = lun_id;
  const std::string text = NvStyled(body);
  BL_TRACE("params:%s", text.c_str());
  return _PostRead(kSnapshot, text, "snapshot_id", &r_snap_id, nullptr, nullptr);
}

bool NvStoragedProxy::LanfreePoolDeleteReadonlySnap(const std::string& pool_uuid,
                                                    const std::string& r_snap_id) {
  SetTimeOut(kLongTimeout);
  UrlParams params = {{"pool_id", pool_uuid}, {"snapshot_id", r_snap_id}};
  return NvDelete(kSnapshot, &params, std::string(), nullptr);
}

bool NvStoragedProxy::LanfreePoolCreateSnapShare(
    const std::string& pool_uuid, const std::string& snap_id,
    const std::vector<std::string>& initiator_wwns, int& lun_number) {
  Json::Value body;
  body["pool_id"] = pool_uuid;
  body["snapshot_id"] = snap_id;
  body["acls"] = Acls(initiator_wwns, nullptr);
  const std::string text = NvStyled(body);
  BL_TRACE("params:%s", text.c_str());
  return _PostRead("/zq/r/scsipool/snapshot/export", text, "lun_num", nullptr,
                   &lun_number, "LanfreePoolCreateShareSnapshot failed");
}

bool NvStoragedProxy::LanfreePoolDeleteSnapShare(const std::string& pool_uuid,
                                                 const std::string& r_snap_id) {
  UrlParams params = {{"pool_id", pool_uuid}, {"snapshot_id", r_snap_id}};
  return NvDelete("/zq/r/scsipool/snapshot/export", &params, std::string(),
                  nullptr);
}

bool NvStoragedProxy::LanfreePoolDeleteAllSnap(const std::string& pool_uuid,
                                               const std::string& lun_id) {
  SetTimeOut(kLongTimeout);
  UrlParams params = {{"pool_id", pool_uuid}};
  std::string ret;
  if (!NvGet(kSnapshot, &params, &ret)) return false;
  Json::Value root;
  if (!Parse(ret, &root)) return false;
  struct Snap {
    std::string id, ctime, lun;
    bool names_lun;
  };
  std::vector<Snap> snaps;
  NvJsonReader r;
  for (const Json::Value& e : r.AsArray(root)) {
    Snap s;
    s.id = r.Text(e, "id");
    s.ctime = r.Text(e, "ctime");
    s.names_lun = e.isObject() && e.isMember("lun_id");
    s.lun = r.Text(e, "lun_id");
    snaps.push_back(s);
  }
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", ret.c_str());
    return false;
  }
  bool ok = true;
  for (const Snap& s : snaps) {
    // Only snapshots that name this LUN are its own; one that names no LUN
    // may belong to another and is kept.
    if (!s.names_lun || s.lun != lun_id) {
      BL_TRACE("keep snap id[%s], lun[%s]", s.id.c_str(), s.lun.c_str());
      continue;
    }
    BL_TRACE("get lun snap id[%s],ctime[%s]", s.id.c_str(), s.ctime.c_str());
    if (!ZfsSnapshotDelete(pool_uuid, s.id)) {
      BL_TRACE("delete snap failed\n");
      ok = false;
    }
  }
  return ok;
}

bool NvStoragedProxy::LanfreePoolExportLunToAgent(
    const std::string& pool_uuid, const std::string& lun_id,
    const std::vector<std::string>& initiator_wwns, const std::string& host_uuid,
    int& lun_number) {
  Json::Value body;
  body["pool_id"] = pool_uuid;
  body["lun_id"] = lun_id;
  body["acls"] = Acls(initiator_wwns, &host_uuid);
  const std::string text = NvStyled(body);
  BL_TRACE("params:%s", text.c_str());
  return _PostRead("/zq/r/scsipool/lun/export", text, "lun_num", nullptr,
                   &lun_number, "LanfreePoolExportLunToAgent failed");
}

bool NvStoragedProxy::LanfreePoolUnexport(const std::string& pool_uuid,
                                          const std::string& lun_id,
                                          bool is_force) {
  UrlParams params = {{"pool_id", pool_uuid}, {"lun_id", lun_id}};
  if (is_force) params["force"] = "true";
  return NvDelete("/zq/r/scsipool/lun/export", &params, std::string(), nullptr);
}
