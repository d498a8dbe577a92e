// Storage description records of disks, partitions and volumes and their
// enumerations. The library declares them for its callers; nothing in it
// fills them.
//
// Thread-safety: plain values.
#ifndef TREMLOW_PLATFORM_HOST_BL_SAN_INFO_H_
#define TREMLOW_PLATFORM_HOST_BL_SAN_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/bl_disk.h"

namespace bl {

typedef char BL_PATH[1024];

enum BlFileSystemType {
  FS_UNKOWN = 0,
  FS_EXT2 = 1,
  FS_EXT3 = 2,
  FS_EXT4 = 3,
  FS_FAT32 = 4,
  FS_NTFS = 5,
  FS_NFS = 6,
  FS_CIFS = 7,
  FS_LVM2 = 8,
  FS_XFS = 9,
  FS_VFAT = 10,
  FS_SWAP = 11,
  FS_GFS = 12,
  FS_GFS2 = 13,
  FS_FAT = 14,
  FS_REFS = 15,
  FS_MPATH_MEMBER = 16
};

enum BLStorageType {
  BL_ST_UNKOWN = 0,
  BL_ST_LOCAL = 1,
  BL_ST_FC_SAN = 2,
  BL_ST_IP_SAN = 3,
  BL_ST_NAS = 4
};

enum BLDevStatus {
  BL_DS_UNKOWN = 0,
  BL_DS_ONLINE = 1,
  BL_DS_OFFLINE = 2,
  BL_DS_ERROR = 3
};

enum BLStorageBusType {
  BL_SB_UNKNOWN = 0,
  BL_SB_SCSI = 1,
  BL_SB_SATA = 2,
  BL_SB_IDE = 3,
  BL_SB_FIBRE = 4,
  BL_SB_ISCSI = 5,
  BL_SB_RAID = 6
};

struct BlSanVolumePlexInfo {
  int64_t offset = 0;
  int64_t volume_use_size = 0;
  std::string disk_name;
};

struct BlSanPartitionInfo {
  uint64_t offset = 0;
  BlPartitionType ptt_type = PT_UNKOWN;
  uint64_t total_size = 0;
  uint64_t hidden_sector = 0;
  unsigned long ptt_number = 0;
  char partitionType = 0;
  bool is_boot = false;
  bool is_system = false;
  union {
    struct {
      int _part_type;
    } _MBR;
    struct {
      BL_PATH _part_name;
      BL_PATH _part_type;
    } _gpt;
  } _params = {};
};

struct BlSanVolumeInfo {
  std::string name;
  std::string dev_path;
  std::string mountpath;
  uint64_t disk_offset = 0;
  uint64_t total_size = 0;
  uint64_t left_size = 0;
  int is_system = 0;
  int is_boot = 0;
  std::string nt_path;
  int vol_type = 0;
  unsigned long stripe_size = 0;
  BlFileSystemType file_system_type = FS_UNKOWN;
  std::vector<std::string> accessPath;
  std::vector<BlSanVolumePlexInfo> volume_plex_info;
};

struct BlSanDiskInfo {
  std::string disk_name;
  std::string serial_id;
  std::string id_scsi_serail;
  std::string disk_signature;
  BLStorageType drive_type = BL_ST_UNKOWN;
  BLStorageBusType bus_type = BL_SB_UNKNOWN;
  uint64_t total_size = 0;
  BlPartitionType ptt_type = PT_UNKOWN;
  BlFileSystemType file_system_type = FS_UNKOWN;
  BLDevStatus status = BL_DS_UNKOWN;
  bool is_dynamic_disk = false;
  bool is_lvm = false;
  bool is_multipath = false;
  bool is_boot = false;
  int sector_size = 0;
  bool is_init = false;
  std::vector<BlSanPartitionInfo> part_info;
  std::vector<BlSanVolumeInfo> vol_info;
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_HOST_BL_SAN_INFO_H_
