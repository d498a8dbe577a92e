// The control daemon client's pools, storages, storage daemons and
// replication limits, and its URL helpers.
#include <cmath>
#include <limits>

#include "controlplane/nv_backupd_proxy.h"
#include "controlplane/nv_json.h"
#include "controlplane/nv_url.h"
#include "platform/bl_function.h"
#include "platform/host/bl_nic.h"
#include "platform/log/bl_log.h"

namespace {

const char kPools[] = "/zq/r/v2/storage/pools";

bool Parse(const std::string& info, Json::Value* root) {
  if (NvParseJson(info, root)) return true;
  BL_TRACE("parse json failed:%s", info.c_str());
  return false;
}

}  // namespace

// ---- pools -----------------------------------------------------------------

std::string NvBackupdProxy::PoolGetAllInfos() {
  UrlParams params = {{"scope", "all"}};
  std::string ret;
  if (!NvGet(kPools, &params, &ret)) {
    BL_TRACE("PoolGetAllInfos failed");
    return std::string();
  }
  return ret;
}

std::string NvBackupdProxy::PoolGetInfo(const std::string& pool_uuid) {
  UrlParams params = {{"scope", "all"}, {"uuid", pool_uuid}};
  std::string ret;
  if (!NvGet(kPools, &params, &ret)) return std::string();
  return ret;
}

bool NvBackupdProxy::PoolGetInfo(const std::string& pool_uuid,
                                 NvPoolInfo* pool_info) {
  const std::string info = PoolGetInfo(pool_uuid);
  if (info.empty()) {
    BL_TRACE("PoolGetInfo failed: pool_uuid = '%s'", pool_uuid.c_str());
    return false;
  }
  Json::Value root;
  if (!Parse(info, &root)) return false;
  NvJsonReader r;
  const Json::Value& rows = r.Array(root, "rows");
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", info.c_str());
    return false;
  }
  if (rows.empty()) {
    BL_TRACE("no rows data:%s", info.c_str());
    return false;
  }
  const Json::Value& row = r.AsObject(rows[0]);
  NvPoolInfo got;
  got.uuid = r.Text(row, "uuid");
  got.pool_name = r.Text(row, "name");
  got.type = r.Text(row, "type");
  for (const Json::Value& s : r.Array(row, "storages"))
    got.storage_uuids.push_back(r.Text(s, "uuid"));
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", info.c_str());
    return false;
  }
  pool_info->uuid = got.uuid;
  pool_info->pool_name = got.pool_name;
  pool_info->type = got.type;
  pool_info->storage_uuids.insert(pool_info->storage_uuids.end(),
                                  got.storage_uuids.begin(),
                                  got.storage_uuids.end());
  return true;
}

std::string NvBackupdProxy::PoolGetInfoForBackup(const std::string& pool_uuid) {
  UrlParams params = {{"uuid", pool_uuid}};
  std::string ret;
  if (!NvGet("/zq/r/storages/pool", &params, &ret)) return std::string();
  return ret;
}

bool NvBackupdProxy::PoolUpdate(const std::string& pool_uuid,
                                const std::string& pool_info) {
  UrlParams params = {{"uuid", pool_uuid}};
  return NvPut(kPools, &params, pool_info, nullptr);
}

bool NvBackupdProxy::PoolDelete(const std::string& pool_uuid) {
  UrlParams params = {{"uuid", pool_uuid}};
  return NvDelete(kPools, &params, std::string(), nullptr);
}

namespace {

// The pool's first row's "extended_attrs" (an object, or null when absent);
// false with its message when the pool cannot be read.
bool PoolAttrs(const std::string& info, Json::Value* attrs) {
  Json::Value root;
  if (!Parse(info, &root)) return false;
  NvJsonReader r;
  const int total = r.Int(root, "total");
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", info.c_str());
    return false;
  }
  if (total <= 0) {
    BL_TRACE("No raw data:total = %d", total);
    return false;
  }
  const Json::Value& rows = r.Array(root, "rows");
  const Json::Value& a =
      r.Object(rows.empty() ? Json::Value::nullSingleton() : r.AsObject(rows[0]),
               "extended_attrs");
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", info.c_str());
    return false;
  }
  *attrs = a;
  return true;
}

}  // namespace

bool NvBackupdProxy::PoolSetStatus(const std::string& pool_uuid,
                                   const std::string& status) {
  Json::Value attrs;
  if (!PoolAttrs(PoolGetInfo(pool_uuid), &attrs)) return false;
  attrs["status"] = status;
  Json::Value body;
  body["extended_attrs"] = attrs;
  const std::string text = NvStyled(body);
  BL_TRACE("params:%s", text.c_str());
  return PoolUpdate(pool_uuid, text);
}

bool NvBackupdProxy::PoolUpdateSize(const std::string& pool_uuid,
                                    int64_t total_size, int64_t free_size,
                                    int64_t used_size, double dedup_rate) {
  // Sizes go out unsigned and the rate as a 32-bit integer: a value that
  // would wrap is refused rather than sent as a different number.
  const double rate = std::trunc(dedup_rate * 100);
  if (total_size < 0 || free_size < 0 || used_size < 0 || !std::isfinite(rate) ||
      rate < std::numeric_limits<int32_t>::min() ||
      rate > std::numeric_limits<int32_t>::max()) {
    BL_TRACE("PoolUpdateSize refused: total = %lld, free = %lld, used = %lld, "
             "dedup_rate = %f",
             static_cast<long long>(total_size), static_cast<long long>(free_size),
             static_cast<long long>(used_size), dedup_rate);
    return false;
  }
  Json::Value attrs;
  if (!PoolAttrs(PoolGetInfo(pool_uuid), &attrs)) return false;
  attrs["total_size"] = static_cast<Json::UInt64>(total_size);
  attrs["used_size"] = static_cast<Json::UInt64>(used_size);
  attrs["free_size"] = static_cast<Json::UInt64>(free_size);
  attrs["dedup_rate"] = static_cast<Json::Int>(rate);
  Json::Value body;
  body["extended_attrs"] = attrs;
  const std::string text = NvStyled(body);
  BL_TRACE("PoolUpdateSize params:%s", text.c_str());
  return PoolUpdate(pool_uuid, text);
}

std::string NvBackupdProxy::PoolReplicatesGet() {
  std::string ret;
  if (!NvGet("/zq/r/v2/storage/pool/replicates", nullptr, &ret))
    return std::string();
  return ret;
}

bool NvBackupdProxy::PoolReplicateGetNetLimit(const std::string& pool_uuid,
                                              std::string* start_time,
                                              std::string* end_time,
                                              int64_t* bytes_per_second) {
  const std::string info = PoolReplicatesGet();
  if (info.empty()) return false;
  Json::Value root;
  if (!Parse(info, &root)) return false;
  NvJsonReader r;
  for (const Json::Value& row : r.Array(root, "rows")) {
    const std::string source = r.Text(row, "source_uuid");
    if (!r.ok()) break;
    if (source != pool_uuid) continue;
    const Json::Value& limits =
        r.Array(r.Object(row, "extended_attrs"), "rate_limiting");
    if (!r.ok()) break;
    if (!limits.empty()) {
      const std::string s = r.Text(limits[0], "start_time");
      const std::string e = r.Text(limits[0], "end_time");
      const double bps = r.Double(limits[0], "max_bytes_per_second");
      if (!r.ok() || bps >= 9.2e18 || bps <= -9.2e18) break;
      *start_time = s;
      *end_time = e;
      *bytes_per_second = static_cast<int64_t>(bps);
    }
    return true;
  }
  if (!r.ok()) BL_TRACE("parse json failed:%s", info.c_str());
  return false;
}

// ---- storages --------------------------------------------------------------

bool NvBackupdProxy::StorageGetInfo(const std::string& storage_uuid,
                                    NvStorageInfo* storage_info,
                                    const std::string& pool_uuid) {
  UrlParams params = {{"scope", "all"}, {"uuid", storage_uuid}};
  if (!pool_uuid.empty()) params["pool_uuid"] = pool_uuid;
  std::string ret;
  if (!NvGet("/zq/r/v2/storages", &params, &ret)) return false;
  BL_TRACE("StorageGetInfo info:%s, params: uuid[%s], pool_uuid[%s]",
           ret.c_str(), storage_uuid.c_str(), pool_uuid.c_str());
  Json::Value root;
  if (!Parse(ret, &root)) return false;
  NvJsonReader r;
  const Json::Value& rows = r.Array(root, "rows");
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", ret.c_str());
    return false;
  }
  if (rows.empty()) return false;
  const Json::Value& row = r.AsObject(rows[0]);
  const std::string uuid = r.Text(row, "uuid");
  const std::string pool = r.Text(row, "pool_uuid");
  const bool has_host = row.isObject() && row.isMember("host_uuid");
  const std::string host = r.Text(row, "host_uuid");
  const std::string url = r.Text(row, "url");
  NvStorageExtAttr ext = storage_info->ext_attr;
  const Json::Value& attrs = r.Member(row, "extended_attrs");
  if (attrs.isObject()) {
    if (attrs.isMember("port")) ext.port = r.Int(attrs, "port");
    if (attrs.isMember("ssl")) ext.ssl = r.Bool(attrs, "ssl");
    if (attrs.isMember("size")) {
      const double size = r.Double(attrs, "size");
      if (size >= 9.2e18 || size <= -9.2e18) r.Fail();
      ext.size = static_cast<int64_t>(size);
    }
  }
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", ret.c_str());
    return false;
  }
  storage_info->uuid = uuid;
  storage_info->pool_uuid = pool;
  if (pool.empty()) {
    BL_TRACE("pool_uuid is empty [may deleted]: storage_uuid = %s",
             storage_uuid.c_str());
    return false;
  }
  if (has_host) storage_info->host_uuid = host;
  storage_info->url = url;
  ext.server_ip = GetIpFromUrl(url);
  ext.lun_id = GetLunIdFromUrl(url, "/");
  storage_info->ext_attr = ext;
  return true;
}

bool NvBackupdProxy::GetPoolStorageInfo(const std::string& pool_uuid,
                                        std::vector<NvStorageInfo>& storage_list) {
  NvPoolInfo pool;
  if (!PoolGetInfo(pool_uuid, &pool)) {
    BL_TRACE("get pool[%s] info failed", pool_uuid.c_str());
    return false;
  }
  for (const std::string& uuid : pool.storage_uuids) {
    NvStorageInfo info;
    if (!StorageGetInfo(uuid, &info, std::string())) {
      BL_TRACE("pool[%s],storage[%s] get info failed", pool_uuid.c_str(),
               uuid.c_str());
      return false;
    }
    storage_list.push_back(info);
  }
  return true;
}

bool NvMatchLunStorage(const std::vector<NvStorageInfo>& storage_list,
                       const std::string& lun_id, std::string& storage_uuid) {
  for (const NvStorageInfo& s : storage_list) {
    if (s.ext_attr.lun_id == lun_id) {
      storage_uuid = s.uuid;
      return true;
    }
  }
  return false;
}

bool NvBackupdProxy::LanfreeLunidMatchStorageUuid(
    const std::vector<NvStorageInfo>& storage_list, const std::string& lun_id,
    std::string& storage_uuid) {
  return NvMatchLunStorage(storage_list, lun_id, storage_uuid);
}

bool NvBackupdProxy::StorageUpdateSpace(const std::string& storage_uuid,
                                        int64_t used_size) {
  Json::Value body;
  body["storage_uuid"] = storage_uuid;
  body["increased_bytes"] = static_cast<Json::Int64>(used_size);
  return NvPut("/zq/r/v2/storage/used_bytes", nullptr, NvStyled(body), nullptr);
}

std::string NvBackupdProxy::StorageGetHostUUID(const std::string& pool_uuid,
                                               const std::string& storage_uuid) {
  UrlParams params = {{"pool_uuid", pool_uuid}};
  std::string ret;
  if (!NvGet("/zq/r/storages/pools/host_id", &params, &ret)) {
    BL_TRACE("StorageGetHostUUID failed");
    return std::string();
  }
  Json::Value root;
  if (ret.empty() || !NvParseJson(ret, &root)) {
    BL_TRACE("parse json failed: pool_uuid = %s, ret = %s", pool_uuid.c_str(),
             ret.c_str());
    return std::string();
  }
  if (!root.isArray()) {
    BL_TRACE("Remote call failed: pool_uuid = %s, ret = %s", pool_uuid.c_str(),
             ret.c_str());
    return std::string();
  }
  NvJsonReader r;
  for (const Json::Value& e : root) {
    const std::string device = r.Text(e, "device_uuid");
    const std::string host = r.Text(e, "host_id");
    if (!r.ok()) {
      BL_TRACE("parse json failed: pool_uuid = %s, ret = %s", pool_uuid.c_str(),
               ret.c_str());
      return std::string();
    }
    if (device == storage_uuid) return host;
  }
  BL_TRACE("StorageGetHostUUID failed: pool_uuid:%s", pool_uuid.c_str());
  return std::string();
}

std::string NvBackupdProxy::UserGetState(const std::string& user_uuid,
                                         const std::string& pool_uuid) {
  UrlParams params = {{"user_uuid", user_uuid}, {"pool_uuid", pool_uuid}};
  std::string ret;
  if (!NvGet("/zq/r/v2/storage/state", &params, &ret)) return std::string();
  return ret;
}

bool NvBackupdProxy::StorageCatalogSubmit(const std::string& catalog_info) {
  BL_TRACE("params:%s", catalog_info.c_str());
  return NvPost("/zq/r/v2/sets", nullptr, catalog_info, nullptr);
}

bool NvBackupdProxy::StorageCatalogDelete(const std::string& params) {
  BL_TRACE("params:%s", params.c_str());
  return NvPost("/zq/r/backupsets/delete", nullptr, params, nullptr);
}

// ---- storage daemons -------------------------------------------------------

std::string NvBackupdProxy::StoragedGetInfo(const std::string& storaged_uuid) {
  UrlParams params = {{"uuid", storaged_uuid}};
  std::string ret;
  if (!NvGet("/zq/r/v2/storageds", &params, &ret)) {
    BL_TRACE("StoragedGetInfo failed");
    return std::string();
  }
  return ret;
}

int GetNetworkFlags(const Json::Value& network_flags) {
  int flags = 0;
  if (!network_flags.isArray()) return flags;
  for (const Json::Value& e : network_flags) {
    const std::string name = e.isString() ? e.asString() : std::string();
    if (name == "control") {
      flags |= NV_NETWORK_CONTROL;
    } else if (name == "replicate") {
      flags |= NV_NETWORK_REPLICATE;
    } else if (name == "data") {
      flags |= NV_NETWORK_DATA;
    } else {
      Json::StreamWriterBuilder w;
      w["indentation"] = "";
      BL_TRACE("Unknown network type:%s", Json::writeString(w, e).c_str());
      return -1;
    }
  }
  return flags;
}

bool NvBackupdProxy::StoragedGetInfo(const std::string& storaged_uuid,
                                     NvStoragedInfo* storage_info) {
  if (storage_info == nullptr) return false;
  const std::string info = StoragedGetInfo(storaged_uuid);
  if (info.empty()) {
    BL_TRACE("StoragedGetInfo failed:storaged_uuid=%s", storaged_uuid.c_str());
    return false;
  }
  Json::Value root;
  if (!Parse(info, &root)) return false;
  NvJsonReader r;
  const Json::Value& rows = r.Array(root, "rows");
  if (r.ok() && rows.empty()) {
    BL_TRACE("Unexpected rows size");
    return false;
  }
  // Read into a copy: a reply that fails half-way leaves the record as it was.
  NvStoragedInfo got = *storage_info;
  for (const Json::Value& row : rows) {
    got.uuid = r.Text(row, "uuid");
    got.address = r.Text(row, "address");
    got.state = r.Text(row, "state");
    got.nodename = r.Text(row, "nodename");
    got.online = r.Bool(row, "online");
    got.ssl = r.Bool(row, "ssl");
    for (const Json::Value& e : r.Array(row, "external_addresses")) {
      NvExternalAddresses a;
      a.host = r.Text(e, "host");
      a.port = r.Int(e, "port");
      a.ssl = r.Bool(e, "ssl");
      a.network_id = r.Int(e, "network_id");
      a.network_name = r.Text(e, "network_name");
      if (e.isObject() && e.isMember("network_flags"))
        a.network_flags = GetNetworkFlags(e["network_flags"]);
      const Json::Value& ext = r.Member(e, "extended_attrs");
      if (ext.isObject()) {
        a.plat_port = r.Int(ext, "vm_port");
        a.ha_port = r.Int(ext, "ha_port");
        a.cdp_port = r.Int(ext, "cdp_port");
        a.wos_port = r.Int(ext, "wos_port");
      }
      // An unknown type (-1) would pass the bit test: it is no control
      // address.
      if (a.network_flags > 0 && (a.network_flags & NV_NETWORK_CONTROL) != 0)
        got.address = a.host;
      got.external_addresses.push_back(a);
    }
    if (!r.ok()) break;
  }
  if (!r.ok()) {
    BL_TRACE("parse json failed:%s", info.c_str());
    return false;
  }
  *storage_info = got;
  return true;
}

// ---- URL helpers -----------------------------------------------------------

std::string NvBackupdProxy::GetIpFromUrl(const std::string& url) {
  const std::string host = NvUrlHost(url);
  if (host.empty()) return std::string();
  if (bl::BlFunction::IsValidIP(host)) return host;
  std::vector<std::string> ips;
  if (!bl::BlNic::GetHostIps(host, &ips) || ips.empty()) {
    BL_TRACE("GetHostIps failed:%s", host.c_str());
    return std::string();
  }
  return ips.front();
}

std::string NvBackupdProxy::GetLunIdFromUrl(const std::string& url,
                                            const std::string& separate_character) {
  return NvUrlFourthPiece(url, separate_character);
}
