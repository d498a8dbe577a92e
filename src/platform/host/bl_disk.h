// The host's disks and their partitions with sizes, file-system kinds,
// partition-table kind, bus kind, serial number and start sector, and the
// look-ups on that list. The listing comes from the block-device lister (an
// lsblk that prints JSON), bus kind and serial from the udev property query,
// sizes of mounted file systems from statfs, start sectors from sysfs.
//
// Every look-up builds the whole listing afresh; callers needing several
// facts take one GetAllDisksInfo and search it. The external sources are
// members of BlDiskSources so tests can point them at fixtures.
//
// Thread-safety: no state and no locks.
#ifndef TREMLOW_PLATFORM_HOST_BL_DISK_H_
#define TREMLOW_PLATFORM_HOST_BL_DISK_H_

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bl {

enum BlPartitionType { PT_UNKOWN = 0, PT_GPT = 1, PT_MBR = 2 };

enum DiskType { DT_UNKOWN = 0, DT_IDE = 1, DT_SCSI = 2, DT_SATA = 3 };

enum FileSystemType {
  FST_UNKNOWN = 0,
  FST_EXT2 = 1,
  FST_EXT3 = 2,
  FST_EXT4 = 3,
  FST_FAT32 = 4,
  FST_NTFS = 5
};

// One partition.
struct VolumeInfo {
  int fs_type = FST_UNKNOWN;
  std::string volume_name;  // kernel name without "/dev/"
  // Of the mounted file system, or of the partition when not mounted.
  uint64_t total_size = 0;
  uint64_t free_size = 0;
  uint64_t disk_start_offset = 0;  // first sector, 512-byte sectors
  bool is_system = false;          // not filled by the listing
  bool is_boot = false;            // not filled by the listing
  int number = 0;                  // not filled by the listing
};

// One disk.
struct DiskInfo {
  int disk_type = DT_UNKOWN;
  int partition_type = PT_UNKOWN;
  std::string name;  // kernel name without "/dev/"
  // As udev prints it, trailing newline included; empty when unknown.
  std::string disk_serial;
  uint64_t total_size = 0;
  // total_size less the used bytes of the mounted partitions, at least 0.
  uint64_t free_size = 0;
  std::vector<VolumeInfo> volumes_info;
};

extern const char kBlockLister[];  // "/usr/bin/bl_lsblk"

// Where the listing's facts come from.
struct BlDiskSources {
  // Run with "-JOb" for the JSON listing and with "-p -r -n -o NAME" for the
  // full device paths, one a line.
  std::string lister = kBlockLister;
  // Prints "KEY=value" udev properties; the device path is appended as one
  // quoted argument.
  std::string udev_query = "udevadm info --query=property --name";
  std::string sys_block = "/sys/block/";
};

namespace BlDisk {

// The "blockdevices" array of the lister's JSON; false when the lister
// cannot be run or its output has no such array.
bool ReadBlockDevices(const std::string& lister, Json::Value* devices);
// Appends every disk with its partitions; nothing when the listing cannot
// be read. A device of an unexpected shape is skipped.
void GetAllDisksInfo(std::vector<DiskInfo>* disks,
                     const BlDiskSources& sources = BlDiskSources());
// Appends the partitions among children; *part_type becomes PT_MBR when one
// carries a Linux MBR type code, *used is the used bytes of the mounted ones.
void GetAllPartionsOfDisk(const Json::Value& children,
                          const std::string& disk_name,
                          std::vector<VolumeInfo>* volumes, int* part_type,
                          uint64_t* used,
                          const BlDiskSources& sources = BlDiskSources());
void GetDiskType(const std::string& path, int* type,
                 const BlDiskSources& sources = BlDiskSources());
// The serial udev prints, trailing newline added; false, disk_id untouched,
// when the lister does not list path (whole text) or udev prints no serial.
bool GetHardDiskIDByName(const std::string& path, std::string* disk_id,
                         const BlDiskSources& sources = BlDiskSources());
// The first disk whose serial is disk_serial (exact text); an empty serial
// finds nothing.
bool DiskGetInfo(const std::string& disk_serial, DiskInfo* info,
                 const BlDiskSources& sources = BlDiskSources());
bool DiskGetVolumesInfo(const std::string& disk_serial,
                        std::vector<VolumeInfo>* volumes,
                        const BlDiskSources& sources = BlDiskSources());
// Copies fs_type, sizes, name and start of the first partition of that
// name; the unfilled fields are left alone.
bool VolumeGetInfo(const std::string& volume_name, VolumeInfo* info,
                   const BlDiskSources& sources = BlDiskSources());
// The block device's size in bytes; 0 when it cannot be opened or asked.
uint64_t VolumeGetTotalSize(const std::string& path);
// Serial of the disk that holds the partition; empty when none.
std::string VolumeGetDiskSerial(const std::string& volume_name,
                                const BlDiskSources& sources = BlDiskSources());

}  // namespace BlDisk

namespace BlFunction {

// The serial-number field of the drive's ATA identify data, as it stands;
// empty when the device cannot be opened or gives no identify data.
std::string BlGetHardDiskIDByName(const std::string& dev_name);
// Serial of the disk that holds the root file system; empty when none.
std::string BlGetHardDiskID(const BlDiskSources& sources = BlDiskSources());

}  // namespace BlFunction
}  // namespace bl

#endif  // TREMLOW_PLATFORM_HOST_BL_DISK_H_
