// Facts about the host: the operating-system kind and version as one
// NvOsType number, CPU load and count, memory, storage totals, network
// throughput, host name, kernel and release texts, the running program's
// name, the program-data directory and the partition of the root file
// system. The OS detection writes its progress to standard output.
//
// Fixed files are defaulted parameters so tests can point them elsewhere.
//
// Thread-safety: no state and no locks. GetCpuRate and GetNetworkSpeed
// block their caller for one second each.
#ifndef TREMLOW_PLATFORM_HOST_BL_SYS_INFO_H_
#define TREMLOW_PLATFORM_HOST_BL_SYS_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/bl_disk.h"
#include "platform/host/bl_nic.h"

// The first line of "/proc/stat", in clock ticks.
struct CpuInfo {
  std::string name;
  uint64_t user = 0;
  uint64_t nice = 0;
  uint64_t system = 0;
  uint64_t idle = 0;
  uint64_t iowait = 0;
  uint64_t irq = 0;
  uint64_t softirq = 0;
  uint64_t steal = 0;
  uint64_t guest = 0;
  uint64_t guest_nice = 0;
};

namespace bl {

enum NvOsType {
  OTHER_OS = 0,
  WINXP_X32 = 1,
  WINXP_X64,
  WIN_SERVER_03_X32,
  WIN_SERVER_03_X64,
  WIN_SERVER_03_X32_R2,
  WIN_SERVER_03_X64_R2,
  WIN7_X32,
  WIN7_X64,
  WIN_SERVER_08_X32,
  WIN_SERVER_08_X64,
  WIN_SERVER_08_X32_R2,
  WIN_SERVER_08_X64_R2,
  WIN8_X32,
  WIN8_X64,
  WIN8_1_X32,
  WIN8_1_X64,
  WIN_SERVER_12_X32,
  WIN_SERVER_12_X64,
  WIN_SERVER_12_X32_R2,
  WIN_SERVER_12_X64_R2,
  WIN10_X32,
  WIN10_X64,
  WIN_SERVER_16_X32,
  WIN_SERVER_16_X64,
  WIN_2000,
  WIN_VISTIA_X32,
  WIN_VISITA_X64,  // = 27
  LINUX_CENTOS_6_0_32 = 100,
  LINUX_CENTOS_7_0_32 = 110,
  LINUX_CENTOS_5_0_32 = 120,
  LINUX_UBUNTU_12_04_32 = 150,
  LINUX_UBUNTU_14_04_32 = 151,
  LINUX_UBUNTU_14_10_32 = 152,
  LINUX_UBUNTU_16_04_32 = 153,
  LINUX_UBUNTU_16_10_32 = 154,
  LINUX_CENTOS_6_0_64 = 200,
  LINUX_CENTOS_7_0_64 = 210,
  LINUX_CENTOS_5_0_64 = 220,
  LINUX_UBUNTU_12_04_64 = 250,
  LINUX_UBUNTU_14_04_64 = 251,
  LINUX_UBUNTU_14_10_64 = 252,
  LINUX_UBUNTU_16_04_64 = 253,
  LINUX_UBUNTU_16_10_64 = 254,
  LINUX_REDHAT_6_0_64 = 300,
  LINUX_REDHAT_7_0_64 = 310,
  LINUX_REDHAT_5_0_64 = 320,
  LINUX_REDHAT_5_0_32 = 330,
  LINUX_REDHAT_6_0_32 = 340,
  LINUX_REDHAT_7_0_32 = 350,
  LINUX_KYLYN_4_0_164 = 400,
  LINUX_KYLYN_4_0_64 = 410,
  LINUX_GENERIC = 500
};

namespace BlSysInfo {

// GetLinuxOsType with 0 turned into LINUX_GENERIC; -1 passes through.
int GetOsType();
// An NvOsType value (a .0 kind plus a minor of 1 to 9), 0 when the release
// is not recognised, -1 when no release text could be read.
int GetLinuxOsType();
// Release name ("Ubuntu", "Red Hat", "CentOS", "Kylin", the last found
// wins) and the numbers of every dotted word, read from their leading
// digits; a piece without one is skipped.
void GetOsVerion(const std::string& in_os_info,
                 std::string& out_release_version,
                 std::vector<int>& out_version_list);
// The OS kind of a release from its version numbers and the bit code
// (32, 64, 132, 164); 0 when not one of the known kinds.
int GetSpecificVersionUbuntu(std::vector<int> version_list, int version_bit);
int GetSpecificVersionRedHat(std::vector<int> version_list, int version_bit);
int GetSpecificVersionCentOS(std::vector<int> version_list, int version_bit);
int GetSpecificVersionKylin(std::vector<int> version_list, int version_bit);

// The first line of proc_stat; counters that cannot be read are 0. False
// when the file cannot be opened.
bool GetCpuStat(CpuInfo* cpu_info,
                const std::string& proc_stat = "/proc/stat");
// Busy percentage over one second, 0 to 100.
int GetCpuRate();
// Share of ticks not spent idle between two readings, 0 to 100; counters
// that went backwards count 0.
int CpuBusyPercent(const CpuInfo& first, const CpuInfo& second);
int GetCpuNumber();
// Memory in bytes; free counts buffers and cache. A figure that cannot be
// read is 0. Always true.
bool GetMemInfo(uint64_t* total, uint64_t* free,
                const std::string& meminfo = "/proc/meminfo");
// Sums over every disk of the disk listing. Always true.
bool GetStorageInfo(uint64_t* total, uint64_t* free,
                    const BlDiskSources& sources = BlDiskSources());
// Bytes per second through the physical cards over one second, summed.
uint64_t GetNetworkSpeed();
// Bytes that went through the cards between two readings, cards paired by
// name; a card whose counters went backwards counts 0.
uint64_t NetworkBytesBetween(const std::vector<NicInfo>& first,
                             const std::vector<NicInfo>& second);
// Machine, processor, OS and kernel texts; sysname is kept when the caller
// passes one, version is taken from os_release's VERSION when it has one.
bool GetSysInfo(std::string& machine, std::string& processor,
                std::string& sysname, std::string& release,
                std::string& version,
                const std::string& os_release = "/etc/os-release");
std::string GetSystemName();
// Kernel name of the partition mounted at "/"; empty when none.
std::string GetSystemVolume(const std::string& lister = kBlockLister);
std::string GetProgramDataDir();
// File name of the running program; empty when it cannot be read.
std::string GetProgramName();
// Do nothing; false.
bool SetRandSytemName();
bool SetRandSystemNamByReg();
bool RebootComputer();

}  // namespace BlSysInfo
}  // namespace bl

#endif  // TREMLOW_PLATFORM_HOST_BL_SYS_INFO_H_
