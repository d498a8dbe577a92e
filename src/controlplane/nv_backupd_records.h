// Records the control daemon client fills from the pool, storage and
// storage-daemon replies. Plain values: empty texts, zero numbers, false
// flags and empty lists by default; copies are member-wise.
#ifndef TREMLOW_CONTROLPLANE_NV_BACKUPD_RECORDS_H_
#define TREMLOW_CONTROLPLANE_NV_BACKUPD_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

// Bits of an external address's network types.
enum NvNetworkFlag {
  NV_NETWORK_CONTROL = 1,
  NV_NETWORK_REPLICATE = 2,
  NV_NETWORK_DATA = 4,
};

// A storage pool.
struct NvPoolInfo {
  std::string uuid;
  std::string pool_name;
  std::string type;
  std::vector<std::string> storage_uuids;
};

// Attributes of a storage.
struct NvStorageExtAttr {
  std::string server_ip;  // host of the storage's url
  std::string lun_id;     // last segment of scheme://host:port/pool/lun
  int port = 0;
  bool ssl = false;
  int64_t size = 0;
};

// A storage, the device of a pool.
struct NvStorageInfo {
  std::string uuid;
  std::string pool_uuid;
  std::string host_uuid;
  std::string url;
  NvStorageExtAttr ext_attr;
};

// One external address of a storage daemon.
struct NvExternalAddresses {
  std::string host;
  int port = 0;
  bool ssl = false;
  int network_id = 0;
  std::string network_name;
  int network_flags = 0;  // NvNetworkFlag bits; -1 for an unknown type
  int plat_port = 0;      // "vm_port" of the reply
  int ha_port = 0;
  int cdp_port = 0;
  int wos_port = 0;
};

// A storage daemon.
struct NvStoragedInfo {
  std::string uuid;
  // "address", replaced by the host of the last external address flagged
  // for control.
  std::string address;
  bool online = false;
  std::string state;
  bool ssl = false;
  std::string nodename;
  std::vector<NvExternalAddresses> external_addresses;
};

#endif  // TREMLOW_CONTROLPLANE_NV_BACKUPD_RECORDS_H_
