// NvStoragedProxy is the client of the storage daemon: the catalog (devices
// bound to hosts, file metadata, catalogs of a pool), the file URIs from
// which the storage mount path comes, Fibre Channel hosts and targets, and
// the SCSI pools with their LUNs, snapshots and exports. Every operation is
// one or a few blocking requests through NvBasicProxy.
//
// Operations that drive SCSI pools raise this object's time-out to an hour
// for every later request of it.
//
// Thread-safety: an object is used by one thread at a time; the class-wide
// challenge is locked by its mutex.
#ifndef TREMLOW_CONTROLPLANE_NV_STORAGED_PROXY_H_
#define TREMLOW_CONTROLPLANE_NV_STORAGED_PROXY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "controlplane/nv_backupd_records.h"
#include "controlplane/nv_basic_proxy.h"
#include "controlplane/nv_storaged_records.h"

class NvStoragedProxy : public NvDaemonProxy<NvStoragedProxy> {
 public:
  // An empty address takes "server_ipv6" when IPv6 is enabled, else
  // "server_ip"; "0.0.0.0" becomes "127.0.0.1".
  explicit NvStoragedProxy(const std::string& server_ip);
  ~NvStoragedProxy() override;

  // The host of the URL's authority, unresolved; the fourth non-empty piece.
  static std::string GetIpFromUrl(const std::string& url);
  static std::string GetLunIdFromUrl(const std::string& url,
                                     const std::string& separate_character);

  // Catalog, file URIs, FC and replication.
  bool HostBindDevice(const std::string& host_uuid,
                      const std::string& device_uuid,
                      const std::string& sys_group);
  bool HostBindDevice(const std::string& host_uuid,
                      const std::string& device_uuid);
  bool DeviceSubmitMetadata(const std::string& pool_uuid,
                            const std::string& device_uuid,
                            const std::vector<BPFileInfo>& files);
  bool DeviceDeleteMetadata(const std::string& pool_uuid,
                            const std::vector<std::string>& files);
  bool StorageCatalogAdd(const std::string& catalog_info);
  // catalog_sizes may be null.
  bool StoragePoolGetCatalogUuids(const std::string& pool_uuid,
                                  std::vector<std::string>* catalog_uuids,
                                  std::vector<int64_t>* catalog_sizes);
  bool PoolGetAll(std::vector<std::string>* pool_uuids);
  // PoolGetAll when the storage daemon is installed; otherwise true.
  bool PoolGetLocallAll(std::vector<std::string>* pool_uuids);
  // The daemon's data directory ending in "/"; empty on any failure.
  std::string StorageGetMountPath();
  bool StorageGetBindHost(const std::string& pool_uuid,
                          const std::string& storage_uuid,
                          std::string& bind_host_uuid);
  std::string ReplicateStatusGet();
  std::string FcTargetGetStatus();
  std::string FcTargetsGet();

  // SCSI pools, LUNs and snapshots.
  std::string ZfsPoolCreateDevice(const std::string& pool_uuid, int64_t size);
  bool ZfsPoolDeleteDevice(const std::string& pool_uuid,
                           const std::string& lun_id);
  bool IscsiPoolRevert(const std::string& pool_uuid, const std::string& lun_id,
                       bool is_force);
  bool IscsiPoolGetUuids(std::vector<std::string>* pool_uuids);
  bool IscsiPoolGetLunUuids(const std::string& pool_uuid,
                            std::vector<std::string>* lun_uuids);
  std::string IscsiLunGetPoolUuid(const std::string& lun_uuid);
  int64_t ZfsGetPoolSize(const std::string& pool_uuid);
  std::string ZfsSnapshotCreate(const std::string& pool_uuid,
                                const std::string& lun_id,
                                const std::string& catalog_uuid);
  bool ZfsSnapshotDelete(const std::string& pool_uuid,
                         const std::string& snapshot_id);
  bool CdmPoolGetSnapshots(const std::string& pool_uuid,
                           std::vector<std::string>* snapshot_uuids);
  bool LanfreePoolGetLunInfo(const std::string& pool_uuid,
                             std::vector<NvFcLunInfo>& fc_lun_list);
  bool LanfreePoolCreateReadonlySnap(const std::string& pool_uuid,
                                     const std::string& lun_id,
                                     std::string& r_snap_id);
  bool LanfreePoolDeleteReadonlySnap(const std::string& pool_uuid,
                                     const std::string& r_snap_id);
  bool LanfreePoolCreateSnapShare(const std::string& pool_uuid,
                                  const std::string& snap_id,
                                  const std::vector<std::string>& initiator_wwns,
                                  int& lun_number);
  bool LanfreePoolDeleteSnapShare(const std::string& pool_uuid,
                                  const std::string& r_snap_id);
  // Deletes the snapshots of lun_id that the pool listing names; false when
  // a deletion failed.
  bool LanfreePoolDeleteAllSnap(const std::string& pool_uuid,
                                const std::string& lun_id);
  bool LanfreePoolExportLunToAgent(const std::string& pool_uuid,
                                   const std::string& lun_id,
                                   const std::vector<std::string>& initiator_wwns,
                                   const std::string& host_uuid,
                                   int& lun_number);
  bool LanfreePoolUnexport(const std::string& pool_uuid,
                           const std::string& lun_id, bool is_force);

  // True when the daemon is not installed or lists its pools; false after
  // 60 failed tries.
  bool CheckStoragedIsReady();

 private:
  bool LanfreeLunidMatchStorageUuid(const std::vector<NvStorageInfo>& storage_list,
                                    const std::string& lun_id,
                                    std::string& storage_uuid);
  // GET of a bare array; each element's key appended as text.
  bool _GetArrayMembers(const std::string& path, const UrlParams& params,
                        const char* key, std::vector<std::string>* out,
                        const char* fail_message);
  // POST of body whose reply member key is read as text (or as an int into
  // *number when number is not null).
  bool _PostRead(const std::string& path, const std::string& body,
                 const char* key, std::string* text, int* number,
                 const char* fail_message);

  // The storage daemon's challenge, shared by every object of the class.
  static NvChallengeStore _challenge_store;
  friend class NvDaemonProxy<NvStoragedProxy>;
};

#endif  // TREMLOW_CONTROLPLANE_NV_STORAGED_PROXY_H_
