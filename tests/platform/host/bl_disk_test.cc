#include "platform/host/bl_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bl_function.h"
#include "platform/host/bl_sys_info.h"
#include "support/private_netns.h"
#include "support/test_files.h"
#include "support/test_temp_dir.h"

namespace {

using test_files::WriteFile;
using test_files::Out;

using bl::BlDiskSources;
using bl::DiskInfo;
using bl::VolumeInfo;
namespace BlDisk = bl::BlDisk;

const uint64_t kMiB = 1024 * 1024;

std::string Q(const std::string& s) { return bl::BlFunction::ShellQuote(s); }

// An image with an MBR of two partitions (Linux 0x83 at sector 2048 of
// 20 MiB, swap 0x82 at sector 43008 of 10 MiB) on a loop device, its
// partitions added with partx. Detached again on destruction.
class LoopDisk {
 public:
  explicit LoopDisk(const std::string& image) {
    {
      std::ofstream f(image, std::ios::binary);
      std::string mbr(512, '\0');
      auto put32 = [&mbr](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) mbr[off + i] = static_cast<char>(v >> (8 * i));
      };
      mbr[446 + 4] = static_cast<char>(0x83);
      put32(446 + 8, 2048);
      put32(446 + 12, 40960);
      mbr[462 + 4] = static_cast<char>(0x82);
      put32(462 + 8, 43008);
      put32(462 + 12, 20480);
      mbr[510] = 0x55;
      mbr[511] = static_cast<char>(0xaa);
      f << mbr;
    }
    if (truncate(image.c_str(), 64 * kMiB) != 0) return;
    std::string dev = Out("losetup -f --show " + Q(image) + " 2>/dev/null");
    while (!dev.empty() && dev.back() == '\n') dev.pop_back();
    if (dev.empty()) return;
    _dev = dev;
    if (system(("partx -a " + Q(_dev) + " >/dev/null 2>&1").c_str()) != 0)
      return;
    struct stat st;
    _ok = stat((_dev + "p1").c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  }
  ~LoopDisk() {
    if (_dev.empty()) return;
    system(("partx -d " + Q(_dev) + " >/dev/null 2>&1").c_str());
    system(("losetup -d " + Q(_dev) + " >/dev/null 2>&1").c_str());
  }
  bool ok() const { return _ok; }
  const std::string& dev() const { return _dev; }
  std::string name() const { return _dev.substr(5); }

 private:
  std::string _dev;
  bool _ok = false;
};

// Lister fixture: the JSON listing from a file, every other question to the
// real lsblk. udev fixture: recorded property text per device path.
BlDiskSources Fixture(const std::string& dir, const std::string& json) {
  WriteFile(dir + "/listing.json", json);
  WriteFile(dir + "/lister",
            "#!/bin/sh\n"
            "if [ \"$1\" = -JOb ]; then cat " + Q(dir + "/listing.json") +
                "; else exec lsblk \"$@\"; fi\n");
  WriteFile(dir + "/udev",
            "#!/bin/sh\n"
            "f=" + Q(dir) + "/udev$(echo \"$1\" | tr / _)\n"
            "[ -f \"$f\" ] && cat \"$f\"\n"
            "exit 0\n");
  chmod((dir + "/lister").c_str(), 0755);
  chmod((dir + "/udev").c_str(), 0755);
  BlDiskSources s;
  s.lister = dir + "/lister";
  s.udev_query = Q(dir + "/udev");
  return s;
}

void RecordUdev(const std::string& dir, const std::string& dev,
                const std::string& text) {
  std::string key = dev;
  for (char& c : key)
    if (c == '/') c = '_';
  WriteFile(dir + "/udev" + key, text);
}

std::string Listing(const std::string& loop, const std::string& mnt) {
  return R"({"blockdevices": [
  {"name": ")" + loop + R"(", "type": "disk", "size": 67108864, "children": [
    {"name": ")" + loop + R"(p1", "type": "part", "size": "20971520",
     "fstype": "ext4", "parttype": "0x83", "mountpoint": ")" + mnt + R"("},
    {"name": ")" + loop + R"(p2", "type": "part", "size": 10485760,
     "fstype": "swap", "parttype": "0x82", "mountpoint": "[SWAP]"}]},
  {"name": "loop9x", "type": "loop", "size": 100},
  7,
  {"name": "badsize", "type": "disk", "size": "12abc"},
  {"name": "negsize", "type": "disk", "size": -5},
  {"name": "badkids", "type": "disk", "size": 100, "children": "x"},
  {"name": "nochild", "type": "disk", "size": 4096},
  {"name": "gptdisk", "type": "disk", "size": 1000, "children": [
    {"name": "gp1", "type": "part", "size": 100, "fstype": "xfs",
     "parttype": "0fc63daf-8483-4772-8e79-3d69d8477de4", "mountpoint": null},
    {"name": "gplvm", "type": "lvm", "size": 50},
    5,
    {"name": "gp2", "type": "part", "size": {"v": 1}},
    {"name": "gp3", "type": "part", "size": 200, "mountpoint": 12},
    {"name": "gp4", "type": "part", "size": 300, "fstype": "ext3"}]},
  {"name": "over", "type": "disk", "size": 1024, "children": [
    {"name": "o1", "type": "part", "size": 1024, "fstype": "ext2",
     "parttype": "0x7", "mountpoint": ")" + mnt + R"("}]},
  {"name": "stfail", "type": "disk", "size": 5000, "children": [
    {"name": "s1", "type": "part", "size": 3000,
     "mountpoint": "/nonexistent/mnt"}]}
]})";
}

const DiskInfo* Find(const std::vector<DiskInfo>& disks,
                     const std::string& name) {
  for (const DiskInfo& d : disks)
    if (d.name == name) return &d;
  return nullptr;
}

#define CHECK_EQ_OR_RETURN(a, b, what)                                  \
  do {                                                                  \
    if (!((a) == (b)))                                                  \
      return std::string(what) + ": " + std::to_string(a) + " != " +    \
             std::to_string(b);                                         \
  } while (0)

// A loop disk with real partitions, device nodes and sysfs start sectors,
// the lister's JSON from a fixture (without udev lsblk calls it "loop"),
// the first partition's figures from a tmpfs in a private mount namespace.
TEST(BlDiskLoopTest, ListingOfARealLoopDisk) {
  TestTempDir dir("bl_disk_test");
  ASSERT_FALSE(dir.path().empty());
  LoopDisk loop(dir.path() + "/disk.img");
  if (!loop.ok()) GTEST_SKIP() << "no loop device with partitions here";
  const std::string d = dir.path();
  const std::string mnt = d + "/mnt";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  const BlDiskSources src = Fixture(d, Listing(loop.name(), mnt));
  RecordUdev(d, loop.dev(),
             "DEVNAME=" + loop.dev() +
                 "\nID_ATA=1\nID_ATA_SATA=1\nID_SERIAL=QM00001_SN\n"
                 "ID_SERIAL_SHORT=SN\n");
  RecordUdev(d, "/dev/over", "ID_SCSI=1\nID_SERIAL=\n");
  const std::string loop_name = loop.name();
  const std::string loop_dev = loop.dev();

  PrivateNetnsOptions opts;
  opts.mount_sysfs = false;
  RUN_IN_PRIVATE_NETNS(
      [&]() -> std::string {
        if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=8m") != 0)
          return "mount tmpfs";
        {
          std::ofstream f(mnt + "/used", std::ios::binary);
          f << std::string(kMiB, 'x');
        }
        std::vector<DiskInfo> disks(1);  // appended to
        BlDisk::GetAllDisksInfo(&disks, src);
        std::string names;
        for (size_t i = 1; i < disks.size(); ++i) names += disks[i].name + ",";
        if (names != loop_name + ",nochild,gptdisk,over,stfail,")
          return "disks " + names;
        const DiskInfo& l = *Find(disks, loop_name);
        if (l.disk_serial != "QM00001_SN\n") return "serial " + l.disk_serial;
        CHECK_EQ_OR_RETURN(l.disk_type, bl::DT_SATA, "loop type");
        CHECK_EQ_OR_RETURN(l.partition_type, bl::PT_MBR, "loop table");
        CHECK_EQ_OR_RETURN(l.total_size, 64 * kMiB, "loop size");
        CHECK_EQ_OR_RETURN(l.free_size, 63 * kMiB, "loop free");
        if (l.volumes_info.size() != 2) return "loop partitions";
        const VolumeInfo& p1 = l.volumes_info[0];
        const VolumeInfo& p2 = l.volumes_info[1];
        if (p1.volume_name != loop_name + "p1") return "p1 " + p1.volume_name;
        CHECK_EQ_OR_RETURN(p1.fs_type, bl::FST_EXT4, "p1 fs");
        CHECK_EQ_OR_RETURN(p1.total_size, 8 * kMiB, "p1 statfs total");
        CHECK_EQ_OR_RETURN(p1.free_size, 7 * kMiB, "p1 statfs free");
        CHECK_EQ_OR_RETURN(p1.disk_start_offset, 2048u, "p1 start");
        CHECK_EQ_OR_RETURN(p2.fs_type, bl::FST_UNKNOWN, "p2 fs");
        CHECK_EQ_OR_RETURN(p2.total_size, 10 * kMiB, "p2 total");
        CHECK_EQ_OR_RETURN(p2.free_size, 10 * kMiB, "p2 free");
        CHECK_EQ_OR_RETURN(p2.disk_start_offset, 43008u, "p2 start");

        const DiskInfo& nc = *Find(disks, "nochild");
        if (!nc.disk_serial.empty() || !nc.volumes_info.empty())
          return "nochild serial or partitions";
        CHECK_EQ_OR_RETURN(nc.free_size, 4096u, "nochild free");
        CHECK_EQ_OR_RETURN(nc.partition_type, bl::PT_GPT, "nochild table");
        const DiskInfo& g = *Find(disks, "gptdisk");
        CHECK_EQ_OR_RETURN(g.partition_type, bl::PT_GPT, "gpt table");
        if (g.volumes_info.size() != 2) return "gpt partitions";
        CHECK_EQ_OR_RETURN(g.volumes_info[0].fs_type, bl::FST_UNKNOWN, "xfs");
        CHECK_EQ_OR_RETURN(g.volumes_info[0].total_size, 100u, "gp1 total");
        CHECK_EQ_OR_RETURN(g.volumes_info[0].free_size, 100u, "gp1 free");
        CHECK_EQ_OR_RETURN(g.volumes_info[0].disk_start_offset, 0u, "gp1 st");
        CHECK_EQ_OR_RETURN(g.volumes_info[1].fs_type, bl::FST_EXT3, "gp4");
        CHECK_EQ_OR_RETURN(g.free_size, 1000u, "gpt free");
        // Mounted partitions that use more than the disk: free is 0.
        const DiskInfo& o = *Find(disks, "over");
        CHECK_EQ_OR_RETURN(o.free_size, 0u, "over free");
        CHECK_EQ_OR_RETURN(o.partition_type, bl::PT_GPT, "0x7 only");
        CHECK_EQ_OR_RETURN(o.disk_type, bl::DT_SCSI, "over type");
        if (!o.disk_serial.empty()) return "over: empty udev serial kept";
        // statfs failing: the partition's own size, nothing used.
        const DiskInfo& sf = *Find(disks, "stfail");
        CHECK_EQ_OR_RETURN(sf.volumes_info[0].total_size, 3000u, "s1 total");
        CHECK_EQ_OR_RETURN(sf.volumes_info[0].free_size, 3000u, "s1 free");
        CHECK_EQ_OR_RETURN(sf.free_size, 5000u, "stfail free");

        // Look-ups.
        DiskInfo info;
        info.volumes_info.resize(1);
        if (!BlDisk::DiskGetInfo("QM00001_SN\n", &info, src) ||
            info.name != loop_name || info.volumes_info.size() != 3)
          return "DiskGetInfo by serial";
        if (BlDisk::DiskGetInfo("QM00001_SN", &info, src))
          return "serial without its newline matched";
        if (BlDisk::DiskGetInfo("", &info, src))
          return "empty serial found a disk";
        std::vector<VolumeInfo> vols;
        if (BlDisk::DiskGetVolumesInfo("", &vols, src) || !vols.empty())
          return "empty serial found partitions";
        if (!BlDisk::DiskGetVolumesInfo("QM00001_SN\n", &vols, src) ||
            vols.size() != 2)
          return "DiskGetVolumesInfo";
        VolumeInfo v;
        v.is_boot = true;
        v.number = 9;
        if (!BlDisk::VolumeGetInfo(loop_name + "p2", &v, src) ||
            v.disk_start_offset != 43008 || !v.is_boot || v.number != 9 ||
            v.total_size != 10 * kMiB)
          return "VolumeGetInfo";
        if (BlDisk::VolumeGetInfo("gp2", &v, src)) return "bad-size partition";
        if (BlDisk::VolumeGetDiskSerial(loop_name + "p1", src) != "QM00001_SN\n")
          return "VolumeGetDiskSerial";
        if (BlDisk::VolumeGetDiskSerial("gp1", src) != "") return "gp1 serial";
        if (BlDisk::VolumeGetDiskSerial("none", src) != "") return "none";

        // Full paths compare whole.
        std::string id = "keep";
        if (!BlDisk::GetHardDiskIDByName(loop_dev, &id, src) ||
            id != "QM00001_SN\n")
          return "GetHardDiskIDByName " + id;
        RecordUdev(d, loop_dev + "p", "ID_SERIAL=PREFIX\n");
        id = "keep";
        if (BlDisk::GetHardDiskIDByName(loop_dev + "p", &id, src) ||
            id != "keep")
          return "a path prefix was accepted";

        uint64_t total = 0, free = 0;
        if (!bl::BlSysInfo::GetStorageInfo(&total, &free, src)) return "storage";
        CHECK_EQ_OR_RETURN(total, 64 * kMiB + 4096 + 1000 + 1024 + 5000,
                           "storage total");
        CHECK_EQ_OR_RETURN(free, 63 * kMiB + 4096 + 1000 + 0 + 5000,
                           "storage free");
        return "";
      },
      opts);

  // What a host without udev gives for real: no bus kind, no serial, no
  // identify data; sizes by the block-device ioctl.
  BlDiskSources no_udev = src;
  no_udev.udev_query = "udevadm info --query=property --name";
  int type = 7;
  BlDisk::GetDiskType(loop.dev(), &type, no_udev);
  EXPECT_EQ(type, bl::DT_UNKOWN);
  std::string id = "keep";
  EXPECT_FALSE(BlDisk::GetHardDiskIDByName(loop.dev(), &id, no_udev));
  EXPECT_EQ(id, "keep");
  EXPECT_EQ(bl::BlFunction::BlGetHardDiskIDByName(loop.dev()), "");
  EXPECT_EQ(bl::BlFunction::BlGetHardDiskIDByName(d + "/missing"), "");
  EXPECT_EQ(BlDisk::VolumeGetTotalSize(loop.dev()), 64 * kMiB);
  EXPECT_EQ(BlDisk::VolumeGetTotalSize(loop.dev() + "p1"), 20 * kMiB);
  EXPECT_EQ(BlDisk::VolumeGetTotalSize(d + "/disk.img"), 0u);
  EXPECT_EQ(BlDisk::VolumeGetTotalSize(d + "/missing"), 0u);

  // The system disk: the disk of the partition mounted at "/".
  const std::string root_listing =
      R"({"blockdevices": [{"name": ")" + loop.name() +
      R"(", "type": "disk", "size": 67108864, "children": [{"name": ")" +
      loop.name() + R"(p2", "type": "part", "size": 10485760,
      "mountpoint": "/"}]}]})";
  const BlDiskSources root_src = Fixture(d, root_listing);
  EXPECT_EQ(bl::BlSysInfo::GetSystemVolume(root_src.lister), loop.name() + "p2");
  EXPECT_EQ(bl::BlFunction::BlGetHardDiskID(root_src), "QM00001_SN\n");
}

TEST(BlDiskListingTest, UnreadableListingsGiveNoDisks) {
  TestTempDir dir("bl_disk_test");
  const std::string d = dir.path();
  for (const char* json :
       {"not json", "[]", "{\"blockdevices\": 5}", "{}", "",
        "{\"blockdevices\": [{\"name\": \"x\", \"type\": \"disk\"}]}"}) {
    SCOPED_TRACE(json);
    const BlDiskSources src = Fixture(d, json);
    std::vector<DiskInfo> disks;
    BlDisk::GetAllDisksInfo(&disks, src);
    EXPECT_TRUE(disks.empty());
    EXPECT_EQ(bl::BlSysInfo::GetSystemVolume(src.lister), "");
    EXPECT_EQ(bl::BlFunction::BlGetHardDiskID(src), "");
  }
  BlDiskSources missing;
  missing.lister = d + "/no-such-lister";
  std::vector<DiskInfo> disks;
  BlDisk::GetAllDisksInfo(&disks, missing);
  EXPECT_TRUE(disks.empty());
}

TEST(BlDiskListingTest, SystemDiskIsTheDiskOfTheRootPartition) {
  TestTempDir dir("bl_disk_test");
  const std::string d = dir.path();
  const BlDiskSources src = Fixture(d, R"({"blockdevices": [
    {"name": "vda", "type": "disk", "size": 10, "children": [
      {"name": "vda1", "type": "part", "size": 10, "mountpoint": "/boot"}]},
    {"name": "vdb", "type": "disk", "size": 10, "children": [
      {"name": "vdb1", "type": "part", "size": 10, "mountpoint": "/"},
      {"name": "vdb2", "type": "part", "size": 10, "mountpoint": "/"}]}]})");
  EXPECT_EQ(bl::BlSysInfo::GetSystemVolume(src.lister), "vdb1");
}

}  // namespace
