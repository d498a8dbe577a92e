// The look-ups of NvServerConfig beyond the configuration file: the storage
// root and the storage paths below it, the host id, whether an address is
// this host's, and the size of a directory tree.
#include <vector>

#include "controlplane/nv_storaged_proxy.h"
#include "platform/bl_function.h"
#include "platform/bl_util.h"
#include "platform/files/bl_data_file.h"
#include "platform/files/bl_directory.h"
#include "platform/host/bl_network_info.h"
#include "platform/log/bl_log.h"
#include "service/nv_server_config.h"

const char kNvDefaultStoragePath[] = "/var/lib/norvane3/storaged/data/";
const char kNvHostIdDir[] = "/etc/opt/";

namespace {

const int kMountPathAttempts = 11;
const int kMountPathRetryMs = 3000;

// The part of path below the storage uuid that follows root, from its
// first "/" on; empty when root is not a prefix of path or nothing follows
// the uuid.
std::string PoolTail(const std::string& path, const std::string& root) {
  if (root.empty()) return std::string();
  const std::string r = bl::BlDirectory::BlAppendBackSlash(root);
  if (path.compare(0, r.size(), r) != 0 || path.size() <= r.size() + 1)
    return std::string();
  const std::string rest = path.substr(r.size() + 1);
  const size_t slash = rest.find('/');
  return slash == std::string::npos ? std::string() : rest.substr(slash);
}

}  // namespace

std::string NvServerConfig::GetStoragePath() {
  if (!_local_storage_path.empty()) return _local_storage_path;
  if (!CheckStoraged()) {
    _local_storage_path = kNvDefaultStoragePath;
    return _local_storage_path;
  }
  NvStoragedProxy proxy("");
  for (int i = 0; i < kMountPathAttempts; ++i) {
    const std::string path = proxy.StorageGetMountPath();
    if (!path.empty()) {
      _local_storage_path = path;
      return path;
    }
    BL_TRACE("StorageGetMountPath empty");
    if (_retry_sleep) {
      _retry_sleep(kMountPathRetryMs);
    } else {
      bl::BlFunction::BlMSleep(kMountPathRetryMs);
    }
  }
  return std::string();
}

std::string NvServerConfig::GetNewStoragePath(
    const std::string& old_storage_path, const std::string& storage_uuid) {
  const std::string root = GetStoragePath();
  const std::string tail = PoolTail(old_storage_path, root);
  if (tail.empty()) return std::string();
  return bl::BlDirectory::BlAppendBackSlash(root) + storage_uuid + tail;
}

std::string NvServerConfig::GetPoolRelativePath(const std::string& path) {
  NvServerConfig config;
  return PoolTail(path, config.GetStoragePath());
}

std::string NvServerConfig::GetStorageUuidByPath(const std::string& path) {
  NvServerConfig config;
  const std::string root = config.GetStoragePath();
  if (root.empty()) return std::string();
  const std::string r = bl::BlDirectory::BlAppendBackSlash(root);
  if (path.compare(0, r.size(), r) != 0 || path.size() <= r.size())
    return std::string();
  const std::string rest = path.substr(r.size());
  const size_t slash = rest.find('/');
  return slash == std::string::npos ? std::string() : rest.substr(0, slash);
}

int64_t NvServerConfig::DirectoryGetSize(const std::string& path) {
  std::string out;
  if (!bl::BlFunction::ExeSystem("du -sk -- " + bl::BlFunction::ShellQuote(path),
                                 &out))
    return 0;
  return bl::BlUtil::BlStringToNum<int64_t>(out) * 1024;
}

std::string NvServerConfig::GetServerUuid() {
  if (!_server_uuid.empty()) return _server_uuid;
  std::string vendor, product, module;
  GetProductInfo(&vendor, &product, &module);
  const std::string path =
      bl::BlDirectory::BlAppendBackSlash(_host_id_dir) + vendor + "/hostid";
  bl::BlDataFile file;
  if (!file.Open(path, true, false, false)) {
    BL_TRACE("Open file failed:%s", path.c_str());
    return std::string();
  }
  char buf[256];
  int64_t got = 0;
  if (!file.Read(buf, 0, sizeof(buf), &got) || got < 0) got = 0;
  file.Close();
  std::string id(buf, static_cast<size_t>(got));
  id = id.substr(0, id.find_first_of(std::string("\r\n\0", 3)));
  if (!id.empty()) _server_uuid = id;
  return id;
}

bool NvServerConfig::IsLocalIp(const std::string& ip) {
  if (ip == "127.0.0.1" || ip == "0.0.0.0") return true;
  std::vector<bl::BlNicInfo> nics;
  bl::NetWorkMgt::ScanAllNetWorkInfo(nics);
  for (const bl::BlNicInfo& nic : nics)
    for (const bl::IPInfo& a : nic.ipinfo_list)
      if (a.ip == ip) return true;
  return false;
}

bool NvServerConfig::IsOnControlServer() {
  return IsLocalIp(GetControlServerIP());
}

void NvServerConfig::SetStorageRetrySleep(std::function<void(int)> sleep) {
  _retry_sleep = std::move(sleep);
}

void NvServerConfig::SetHostIdDir(const std::string& dir) { _host_id_dir = dir; }
