// NvBackupdProxy is the client of the control daemon: hosts, instances and
// resources, users, audit logs, alerts, job histories, copy-data-management
// copies, pools, storages, storage daemons and replication limits. Every
// operation is one or a few blocking requests through NvBasicProxy.
//
// Text results are empty on any failure (also for "not found"); bool results
// are true on success. Caller strings enter request bodies through jsoncpp.
//
// Thread-safety: an object is used by one thread at a time; the class-wide
// challenge is locked by its mutex, so objects may live in many threads.
#ifndef TREMLOW_CONTROLPLANE_NV_BACKUPD_PROXY_H_
#define TREMLOW_CONTROLPLANE_NV_BACKUPD_PROXY_H_

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "controlplane/nv_backupd_records.h"
#include "controlplane/nv_basic_proxy.h"

class NvBackupdProxy : public NvDaemonProxy<NvBackupdProxy> {
 public:
  // An empty address takes "control_server_ip"; "0.0.0.0" becomes
  // "127.0.0.1". Scheme, port and time-out come from the configuration.
  explicit NvBackupdProxy(const std::string& server_ip);
  ~NvBackupdProxy() override;

  // Hosts.
  std::string HostGetInfo(const std::string& host_uuid);
  bool HostIsExist(const std::string& host_uuid);
  bool HostAdd(const std::string& host_uuid, const std::string& host_info);
  bool HostUpdate(const std::string& host_uuid, const std::string& host_info);
  bool HostUpdateAlias(const std::string& host_uuid, const std::string& alias);
  bool HostBindUser(const std::string& host_uuid, const std::string& user_uuid);
  bool HostDelete(const std::string& host_uuid);
  bool HostUpdateStatus(const std::string& host_uuid, bool is_online);
  int HostGetNetworkID(const std::string& host_uuid);
  bool HostGetModules(const std::string& host_uuid,
                      std::vector<std::string>* modules);
  // Registers every module of modules the host lacks; true with no request
  // when none is missing.
  bool HostUpdateModules(const std::string& host_uuid,
                         const std::vector<std::string>& modules);
  bool HostUpdateUUID(const std::string& old_uuid, const std::string& new_uuid);
  std::string GetLocalHostInfo();

  // Instances and resources.
  std::string ResourceGetInfo(const std::string& resource_uuid);
  bool InstanceIsExist(const std::string& uuid);
  bool InstanceAdd(const std::string& uuid, const std::string& instance_info);
  bool ResourceUpdateStatus(const std::string& resource_uuid, bool is_online);
  std::string HostGetInstanceUUID(const std::string& host_uuid,
                                  const std::string& instance_type);
  bool InstanceGetRelatedResource(const std::string& instance_uuid,
                                  std::string* host_uuid,
                                  std::string* resource_uuid,
                                  std::string* agent, std::string* host,
                                  std::string* resource);

  // Users.
  std::string UserGetName(const std::string& user_uuid);
  std::string UserGetUuid(const std::string& user_name);

  // Events, histories and the supervision superior.
  bool AuditLogAdd(const std::string& source, const std::string& facility,
                   const std::string& module, bool succeed, int code,
                   const std::string& user_uuid,
                   const std::vector<std::string>& params);
  bool AuditLogAdd(const std::string& source, const std::string& facility,
                   const std::string& module, bool succeed, int code,
                   const std::string& user_uuid,
                   const std::string& string_params);
  bool WarningReport(std::string& warning_info);
  bool HistorySubmit(const std::string& his_info);
  // Clears this object's port for this and every later request.
  std::string CdHistoryGet(int his_id);
  std::string MasterGetIP();

  // Copy-data-management copies.
  bool CdmCopyCreate(const std::string& copy_info);
  bool CdmGetCopyUuid(const std::string& pool_uuid,
                      const std::string& snapshot_uuid, std::string& copy_uuid);
  bool CdmCopyDelete(const std::string& pool_uuid,
                     const std::string& snapshot_uuid);
  std::string CdmCreateExportation(const std::string& snapshot_uuid);
  bool CdmDeleteExportation(const std::string& clone_uuid);
  bool CdmSetCloneMountInfo(const std::string& clone_uuid,
                            const std::string& client_uuid,
                            const std::string& object_name,
                            const std::string& task_name);

  // Pools.
  std::string PoolGetAllInfos();
  std::string PoolGetInfo(const std::string& pool_uuid);
  bool PoolGetInfo(const std::string& pool_uuid, NvPoolInfo* pool_info);
  std::string PoolGetInfoForBackup(const std::string& pool_uuid);
  bool PoolUpdate(const std::string& pool_uuid, const std::string& pool_info);
  bool PoolDelete(const std::string& pool_uuid);
  bool PoolSetStatus(const std::string& pool_uuid, const std::string& status);
  // Negative sizes and a dedup_rate whose x100 leaves the int range are
  // refused: false, nothing sent.
  bool PoolUpdateSize(const std::string& pool_uuid, int64_t total_size,
                      int64_t free_size, int64_t used_size, double dedup_rate);
  std::string PoolReplicatesGet();
  bool PoolReplicateGetNetLimit(const std::string& pool_uuid,
                                std::string* start_time, std::string* end_time,
                                int64_t* bytes_per_second);

  // Storages and sets.
  bool StorageGetInfo(const std::string& storage_uuid,
                      NvStorageInfo* storage_info,
                      const std::string& pool_uuid);
  bool GetPoolStorageInfo(const std::string& pool_uuid,
                          std::vector<NvStorageInfo>& storage_list);
  bool LanfreeLunidMatchStorageUuid(const std::vector<NvStorageInfo>& storage_list,
                                    const std::string& lun_id,
                                    std::string& storage_uuid);
  bool StorageUpdateSpace(const std::string& storage_uuid, int64_t used_size);
  std::string StorageGetHostUUID(const std::string& pool_uuid,
                                 const std::string& storage_uuid);
  std::string UserGetState(const std::string& user_uuid,
                           const std::string& pool_uuid);
  bool StorageCatalogSubmit(const std::string& catalog_info);
  bool StorageCatalogDelete(const std::string& params);

  // Storage daemons.
  std::string StoragedGetInfo(const std::string& storaged_uuid);
  bool StoragedGetInfo(const std::string& storaged_uuid,
                       NvStoragedInfo* storage_info);

  // URL helpers: the host of the URL's authority, a name resolved to its
  // first IPv4 address; the fourth non-empty piece of the URL.
  static std::string GetIpFromUrl(const std::string& url);
  static std::string GetLunIdFromUrl(const std::string& url,
                                     const std::string& separate_character);

  // Readiness waits: until the control daemon lists its pools (no limit),
  // then, for CheckNorvaneIsReady, until the storage daemon is ready; the
  // latter's outcome is the result.
  bool CheckBackupdIsReady();
  static bool CheckNorvaneIsReady();

 private:
  // The first row of a list reply read into *row; false (with message) when
  // the reply is no list of at least one object.
  bool _FirstRow(const std::string& info, Json::Value* row);
  // ResourceGetInfo telling a failed request apart from "not found".
  std::string _ResourceGetInfo(const std::string& resource_uuid,
                               bool* request_failed);

  // The control daemon's challenge, shared by every object of the class.
  static NvChallengeStore _challenge_store;
  friend class NvDaemonProxy<NvBackupdProxy>;
};

// True when module_name equals an element.
bool ModuleInHostModules(const std::vector<std::string>& host_modules,
                         const std::string& module_name);
// Appends the first module host_modules lacks and returns false; true when
// none is missing.
bool InHostModules(std::vector<std::string>& host_modules,
                   const std::vector<std::string>& modules);
// The uuid of the first storage whose LUN id is lun_id into storage_uuid;
// false, storage_uuid untouched, when none.
bool NvMatchLunStorage(const std::vector<NvStorageInfo>& storage_list,
                       const std::string& lun_id, std::string& storage_uuid);
// "control" 1, "replicate" 2, "data" 4, or-ed; -1 for any other element.
int GetNetworkFlags(const Json::Value& network_flags);

#endif  // TREMLOW_CONTROLPLANE_NV_BACKUPD_PROXY_H_
