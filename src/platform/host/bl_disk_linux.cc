#include "platform/host/bl_disk.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/bl_function.h"
#include "platform/bl_util.h"
#include "platform/files/bl_directory.h"
#include "platform/host/bl_sys_info.h"
#include "platform/log/bl_log.h"

namespace bl {
const char kBlockLister[] = "/usr/bin/bl_lsblk";
}  // namespace bl

namespace {

// A string member, or empty for a missing or null one; false for any other
// type.
bool TextMember(const Json::Value& obj, const char* key, std::string* out) {
  const Json::Value& v = obj[key];
  if (v.isNull()) {
    out->clear();
    return true;
  }
  if (!v.isString()) return false;
  *out = v.asString();
  return true;
}

// "size" as a non-negative integer or its decimal text.
bool SizeMember(const Json::Value& obj, uint64_t* size) {
  const Json::Value& v = obj["size"];
  if (v.isUInt64()) {
    *size = v.asUInt64();
    return true;
  }
  if (!v.isString()) return false;
  const std::string text = v.asString();
  if (text.empty() || text.size() > 20 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  errno = 0;
  const unsigned long long n = strtoull(text.c_str(), nullptr, 10);
  if (errno != 0) return false;
  *size = n;
  return true;
}

int FileSystemOf(const std::string& fstype) {
  if (fstype == "ext2") return bl::FST_EXT2;
  if (fstype == "ext3") return bl::FST_EXT3;
  if (fstype == "ext4") return bl::FST_EXT4;
  return bl::FST_UNKNOWN;
}

uint64_t StartSector(const std::string& sys_block, const std::string& disk,
                     const std::string& part) {
  std::ifstream in(bl::BlDirectory::BlAppendBackSlash(sys_block) + disk + "/" +
                   part + "/start");
  std::string text;
  if (!(in >> text)) return 0;
  return bl::BlUtil::BlStringToNum<uint64_t>(text);
}

// Lines of a "KEY=value" listing as a look-up of one key's value.
bool PropertyValue(const std::string& listing, const std::string& key,
                   std::string* value) {
  std::istringstream in(listing);
  std::string line;
  const std::string prefix = key + "=";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      *value = line.substr(prefix.size());
      return true;
    }
  }
  return false;
}

std::string UdevProperties(const std::string& path,
                           const bl::BlDiskSources& sources) {
  std::string out;
  if (!bl::BlFunction::ExeSystem(
          sources.udev_query + " " + bl::BlFunction::ShellQuote(path), &out))
    return std::string();
  return out;
}

int TypeOf(const std::string& props) {
  const struct {
    const char* key;
    int type;
  } kinds[] = {{"ID_SCSI", bl::DT_SCSI},
               {"ID_ATA_SATA", bl::DT_SATA},
               {"ID_ATA", bl::DT_IDE}};
  for (const auto& k : kinds) {
    std::string value;
    if (PropertyValue(props, k.key, &value) && value == "1") return k.type;
  }
  return bl::DT_UNKOWN;
}

// The serial with the newline udev's listing gives it; false for none or an
// empty one.
bool SerialOf(const std::string& props, std::string* disk_id) {
  std::string serial;
  if (!PropertyValue(props, "ID_SERIAL", &serial) || serial.empty())
    return false;
  if (disk_id != nullptr) *disk_id = serial + "\n";
  return true;
}

std::vector<std::string> ListedPaths(const bl::BlDiskSources& sources) {
  std::vector<std::string> paths;
  bl::BlFunction::ExeSystem(
      bl::BlFunction::ShellQuote(sources.lister) + " -p -r -n -o NAME", paths);
  return paths;
}

bool IsListed(const std::vector<std::string>& paths, const std::string& path) {
  for (const std::string& p : paths)
    if (p == path) return true;
  return false;
}

}  // namespace

namespace bl {
namespace BlDisk {

bool ReadBlockDevices(const std::string& lister, Json::Value* devices) {
  std::string out;
  if (!BlFunction::ExeSystem(BlFunction::ShellQuote(lister) + " -JOb", &out))
    return false;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errs;
  if (!reader->parse(out.data(), out.data() + out.size(), &root, &errs))
    return false;
  if (!root.isObject() || !root["blockdevices"].isArray()) return false;
  *devices = root["blockdevices"];
  return true;
}

void GetAllPartionsOfDisk(const Json::Value& children,
                          const std::string& disk_name,
                          std::vector<VolumeInfo>* volumes, int* part_type,
                          uint64_t* used, const BlDiskSources& sources) {
  uint64_t used_total = 0;
  if (children.isArray()) {
    for (const Json::Value& child : children) {
      if (!child.isObject()) continue;
      std::string type, name, fstype, parttype, mountpoint;
      uint64_t size;
      if (!TextMember(child, "type", &type) || type != "part" ||
          !TextMember(child, "name", &name) || name.empty() ||
          !SizeMember(child, &size) || !TextMember(child, "fstype", &fstype) ||
          !TextMember(child, "parttype", &parttype) ||
          !TextMember(child, "mountpoint", &mountpoint))
        continue;
      VolumeInfo v;
      v.volume_name = name;
      v.fs_type = FileSystemOf(fstype);
      if (parttype.find("0x8") != std::string::npos && part_type != nullptr)
        *part_type = PT_MBR;
      v.total_size = size;
      v.free_size = size;
      struct statfs st;
      if (!mountpoint.empty() &&
          mountpoint.find("[SWAP]") == std::string::npos &&
          statfs(mountpoint.c_str(), &st) == 0) {
        const uint64_t bsize = static_cast<uint64_t>(st.f_bsize);
        v.total_size = bsize * st.f_blocks;
        v.free_size = bsize * st.f_bfree;
        used_total += v.total_size - v.free_size;
      }
      v.disk_start_offset = StartSector(sources.sys_block, disk_name, name);
      if (volumes != nullptr) volumes->push_back(std::move(v));
    }
  }
  if (used != nullptr) *used = used_total;
}

void GetAllDisksInfo(std::vector<DiskInfo>* disks,
                     const BlDiskSources& sources) {
  Json::Value devices;
  if (disks == nullptr || !ReadBlockDevices(sources.lister, &devices)) return;
  // One path listing and one udev query per disk serve every fact.
  const std::vector<std::string> listed = ListedPaths(sources);
  for (const Json::Value& dev : devices) {
    if (!dev.isObject()) continue;
    std::string type, name;
    uint64_t size;
    if (!TextMember(dev, "type", &type) || type != "disk" ||
        !TextMember(dev, "name", &name) || name.empty() ||
        !SizeMember(dev, &size))
      continue;
    const Json::Value& children = dev["children"];
    if (!children.isNull() && !children.isArray()) continue;
    DiskInfo disk;
    disk.name = name;
    const std::string path = "/dev/" + name;
    const std::string props = UdevProperties(path, sources);
    disk.disk_type = TypeOf(props);
    if (IsListed(listed, path)) SerialOf(props, &disk.disk_serial);
    disk.partition_type = PT_GPT;
    disk.total_size = size;
    uint64_t used = 0;
    GetAllPartionsOfDisk(children, name, &disk.volumes_info,
                         &disk.partition_type, &used, sources);
    disk.free_size = used < size ? size - used : 0;
    disks->push_back(std::move(disk));
  }
}

void GetDiskType(const std::string& path, int* type,
                 const BlDiskSources& sources) {
  if (type != nullptr) *type = TypeOf(UdevProperties(path, sources));
}

bool GetHardDiskIDByName(const std::string& path, std::string* disk_id,
                         const BlDiskSources& sources) {
  if (!IsListed(ListedPaths(sources), path)) return false;
  return SerialOf(UdevProperties(path, sources), disk_id);
}

namespace {

// The first listed disk whose serial is disk_serial; an empty serial is
// unknown and finds nothing.
bool FindDiskBySerial(const std::string& disk_serial,
                      const BlDiskSources& sources, DiskInfo* found) {
  if (disk_serial.empty()) return false;
  std::vector<DiskInfo> disks;
  GetAllDisksInfo(&disks, sources);
  for (DiskInfo& d : disks) {
    if (d.disk_serial != disk_serial) continue;
    *found = std::move(d);
    return true;
  }
  return false;
}

}  // namespace

bool DiskGetInfo(const std::string& disk_serial, DiskInfo* info,
                 const BlDiskSources& sources) {
  DiskInfo d;
  if (info == nullptr || !FindDiskBySerial(disk_serial, sources, &d))
    return false;
  info->disk_type = d.disk_type;
  info->partition_type = d.partition_type;
  info->name = d.name;
  info->disk_serial = d.disk_serial;
  info->total_size = d.total_size;
  info->free_size = d.free_size;
  info->volumes_info.insert(info->volumes_info.end(), d.volumes_info.begin(),
                            d.volumes_info.end());
  return true;
}

bool DiskGetVolumesInfo(const std::string& disk_serial,
                        std::vector<VolumeInfo>* volumes,
                        const BlDiskSources& sources) {
  DiskInfo d;
  if (volumes == nullptr || !FindDiskBySerial(disk_serial, sources, &d))
    return false;
  volumes->insert(volumes->end(), d.volumes_info.begin(), d.volumes_info.end());
  return true;
}

bool VolumeGetInfo(const std::string& volume_name, VolumeInfo* info,
                   const BlDiskSources& sources) {
  if (info == nullptr) return false;
  std::vector<DiskInfo> disks;
  GetAllDisksInfo(&disks, sources);
  for (const DiskInfo& d : disks) {
    for (const VolumeInfo& v : d.volumes_info) {
      if (v.volume_name != volume_name) continue;
      info->fs_type = v.fs_type;
      info->free_size = v.free_size;
      info->total_size = v.total_size;
      info->volume_name = v.volume_name;
      info->disk_start_offset = v.disk_start_offset;
      return true;
    }
  }
  return false;
}

uint64_t VolumeGetTotalSize(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint64_t size = 0;
  if (ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
  close(fd);
  return size;
}

std::string VolumeGetDiskSerial(const std::string& volume_name,
                                const BlDiskSources& sources) {
  std::vector<DiskInfo> disks;
  GetAllDisksInfo(&disks, sources);
  BL_TRACE("Disk count: %d", static_cast<int>(disks.size()));
  for (const DiskInfo& d : disks) {
    BL_TRACE("Volume count: %d", static_cast<int>(d.volumes_info.size()));
    for (const VolumeInfo& v : d.volumes_info) {
      if (v.volume_name == volume_name) {
        BL_TRACE("VolumeGetDiskSerial success");
        return d.disk_serial;
      }
      BL_TRACE("VolumeGetDiskSerial: %s", v.volume_name.c_str());
    }
  }
  BL_TRACE("VolumeGetDiskSerial failed");
  return std::string();
}

}  // namespace BlDisk

namespace BlFunction {

std::string BlGetHardDiskIDByName(const std::string& dev_name) {
  int fd = open(dev_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string();
  hd_driveid id;
  memset(&id, 0, sizeof(id));
  const bool ok = ioctl(fd, HDIO_GET_IDENTITY, &id) == 0;
  close(fd);
  if (!ok) return std::string();
  const char* serial = reinterpret_cast<const char*>(id.serial_no);
  return std::string(serial, strnlen(serial, sizeof(id.serial_no)));
}

std::string BlGetHardDiskID(const BlDiskSources& sources) {
  const std::string volume = BlSysInfo::GetSystemVolume(sources.lister);
  BL_TRACE("sys_volume_name:%s", volume.c_str());
  return BlDisk::VolumeGetDiskSerial(volume, sources);
}

}  // namespace BlFunction
}  // namespace bl
