// Records of the storage daemon client. Plain values; copies are
// member-wise.
#ifndef TREMLOW_CONTROLPLANE_NV_STORAGED_RECORDS_H_
#define TREMLOW_CONTROLPLANE_NV_STORAGED_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

// One file of a device.
struct BPFileInfo {
  std::string file_path;
  uint64_t file_size = 0;
};

// One exported LUN of a pool.
struct NvFcLunInfo {
  int lun_number = -1;  // "lun_num"; -1 when the reply has none
  std::string lun_type;
  std::string lun_id;
  std::string lun_target;      // empty when the reply has none
  std::string lun_storage_id;  // control daemon storage with this lun_id
  int64_t max_size = 0;
  int64_t size = 0;
  std::vector<std::string> lun_acls;  // initiators allowed to see the LUN
};

#endif  // TREMLOW_CONTROLPLANE_NV_STORAGED_RECORDS_H_
