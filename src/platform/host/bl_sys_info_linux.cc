#include "platform/host/bl_sys_info.h"

#include <inttypes.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/bl_function.h"

namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t CpuTotal(const CpuInfo& c) {
  const uint64_t parts[] = {c.user,    c.nice,  c.system,  c.idle,
                            c.iowait,  c.irq,   c.softirq, c.steal,
                            c.guest,   c.guest_nice};
  uint64_t total = 0;
  for (uint64_t p : parts) total = SaturatingAdd(total, p);
  return total;
}

uint64_t Grown(uint64_t before, uint64_t after) {
  return after > before ? after - before : 0;
}

// The first number after the key in a command's output; 0 when there is
// none.
uint64_t FirstNumberOf(const std::string& command) {
  std::string out;
  if (!bl::BlFunction::ExeSystem(command, &out)) return 0;
  unsigned long long n = 0;
  if (sscanf(out.c_str(), "%*s%llu", &n) != 1) return 0;
  return n > UINT64_MAX / 1024 ? UINT64_MAX : n * 1024;
}

std::string Output(const std::string& command) {
  std::string out;
  bl::BlFunction::ExeSystem(command, &out);
  return out;
}

bool HasTwo(const std::vector<int>& v, int bit) {
  return v.size() >= 2 && bit >= 32;
}

// base for major 0 minor, base + minor for minors 1 to 9; 0 for an unknown
// major or a minor of 10 or more.
int WithMinor(int base, int minor) {
  if (base == 0 || minor < 0 || minor > 9) return 0;
  return base + minor;
}

}  // namespace

namespace bl {
namespace BlSysInfo {

int GetOsType() {
  const int type = GetLinuxOsType();
  return type == 0 ? LINUX_GENERIC : type;
}

int GetLinuxOsType() {
  std::string text;
  std::string cmd = "sudo lsb_release -d";
  bool try_release_file = true;
  if (BlFunction::ExeSystem(cmd, &text)) {
    printf("execute cmd: %s,the output is: %s\n", cmd.c_str(), text.c_str());
    try_release_file = text.find('.') == std::string::npos;
  } else {
    printf("execute cmd: %s failed,the output is: %s\n", cmd.c_str(),
           text.c_str());
    printf("try another cmd\n");
  }
  if (try_release_file) {
    cmd = "cat /etc/redhat-release";
    if (BlFunction::ExeSystem(cmd, &text)) {
      printf("execute cmd: %s ,the output is: %s\n", cmd.c_str(), text.c_str());
    } else {
      printf("execute cmd: %s failed,the output is: %s\n", cmd.c_str(),
             text.c_str());
      return -1;
    }
  }
  int bit = 0;
  std::string uname;
  cmd = "uname -a";
  if (BlFunction::ExeSystem(cmd, &uname)) {
    printf("execute cmd: %s,the output is: %s\n", cmd.c_str(), uname.c_str());
    if (uname.find("x86_64") != std::string::npos) {
      bit = 64;
    } else if (uname.find("aarch64") != std::string::npos) {
      bit = 164;
    } else if (uname.find("aarch32") != std::string::npos) {
      bit = 132;
    } else {
      bit = 32;
    }
  } else {
    printf("execute cmd: %s failed,the output is: %s\n", cmd.c_str(),
           uname.c_str());
  }
  std::string release;
  std::vector<int> versions;
  GetOsVerion(text, release, versions);
  if (release.empty()) {
    printf("can't get the out_release_version\n");
    return 0;
  }
  if (release == "Ubuntu") return GetSpecificVersionUbuntu(versions, bit);
  if (release == "Red Hat") return GetSpecificVersionRedHat(versions, bit);
  if (release == "CentOS") return GetSpecificVersionCentOS(versions, bit);
  return GetSpecificVersionKylin(versions, bit);
}

void GetOsVerion(const std::string& in_os_info,
                 std::string& out_release_version,
                 std::vector<int>& out_version_list) {
  std::istringstream words(in_os_info);
  std::string word;
  while (words >> word) {
    if (word.find('.') == std::string::npos) continue;
    std::istringstream pieces(word);
    std::string piece;
    while (std::getline(pieces, piece, '.')) {
      if (piece.empty() || !isdigit(static_cast<unsigned char>(piece[0])))
        continue;
      long long n = 0;
      for (size_t i = 0;
           i < piece.size() && isdigit(static_cast<unsigned char>(piece[i]));
           ++i) {
        n = n * 10 + (piece[i] - '0');
        if (n > INT_MAX) n = INT_MAX;
      }
      out_version_list.push_back(static_cast<int>(n));
    }
  }
  const char* names[] = {"Ubuntu", "Red Hat", "CentOS", "Kylin"};
  for (const char* name : names)
    if (in_os_info.find(name) != std::string::npos) out_release_version = name;
}

int GetSpecificVersionUbuntu(std::vector<int> version_list, int version_bit) {
  if (!HasTwo(version_list, version_bit)) return 0;
  const int major = version_list[0];
  const int minor = version_list[1];
  const bool b32 = version_bit == 32;
  const struct {
    int major, minor, kind32, kind64;
  } kinds[] = {
      {12, 4, LINUX_UBUNTU_12_04_32, LINUX_UBUNTU_12_04_64},
      {14, 4, LINUX_UBUNTU_14_04_32, LINUX_UBUNTU_14_04_64},
      {14, 10, LINUX_UBUNTU_14_10_32, LINUX_UBUNTU_14_10_64},
      {16, 4, LINUX_UBUNTU_16_04_32, LINUX_UBUNTU_16_04_64},
      {16, 10, LINUX_UBUNTU_16_10_32, LINUX_UBUNTU_16_10_64},
  };
  for (const auto& k : kinds)
    if (k.major == major && k.minor == minor) return b32 ? k.kind32 : k.kind64;
  return 0;
}

int GetSpecificVersionRedHat(std::vector<int> version_list, int version_bit) {
  if (!HasTwo(version_list, version_bit) || version_bit == 32) return 0;
  int base = 0;
  switch (version_list[0]) {
    case 6: base = LINUX_REDHAT_6_0_64; break;
    case 7: base = LINUX_REDHAT_7_0_64; break;
    case 5: base = LINUX_REDHAT_5_0_64; break;
  }
  return WithMinor(base, version_list[1]);
}

int GetSpecificVersionCentOS(std::vector<int> version_list, int version_bit) {
  if (!HasTwo(version_list, version_bit)) return 0;
  const bool b32 = version_bit == 32;
  int base = 0;
  switch (version_list[0]) {
    case 6: base = b32 ? LINUX_CENTOS_6_0_32 : LINUX_CENTOS_6_0_64; break;
    case 7: base = b32 ? LINUX_CENTOS_7_0_32 : LINUX_CENTOS_7_0_64; break;
    case 5: base = b32 ? LINUX_CENTOS_5_0_32 : LINUX_CENTOS_5_0_64; break;
  }
  return WithMinor(base, version_list[1]);
}

int GetSpecificVersionKylin(std::vector<int> version_list, int version_bit) {
  if (!HasTwo(version_list, version_bit)) return 0;
  if (version_bit == 164 && version_list[0] == 4 && version_list[1] == 0)
    return LINUX_KYLYN_4_0_164;
  return 0;
}

bool GetCpuStat(CpuInfo* cpu_info, const std::string& proc_stat) {
  FILE* f = fopen(proc_stat.c_str(), "re");
  if (f == nullptr) return false;
  char line[256] = {0};
  const bool read = fgets(line, sizeof(line), f) != nullptr;
  fclose(f);
  if (!read || cpu_info == nullptr) return read;
  char name[32] = {0};
  uint64_t v[10] = {0};
  sscanf(line,
         "%31s %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64
         " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64,
         name, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
         &v[9]);
  cpu_info->name += name;
  uint64_t* fields[] = {&cpu_info->user,    &cpu_info->nice,
                        &cpu_info->system,  &cpu_info->idle,
                        &cpu_info->iowait,  &cpu_info->irq,
                        &cpu_info->softirq, &cpu_info->steal,
                        &cpu_info->guest,   &cpu_info->guest_nice};
  for (int i = 0; i < 10; ++i) *fields[i] = v[i];
  return true;
}

int CpuBusyPercent(const CpuInfo& first, const CpuInfo& second) {
  const uint64_t elapsed = Grown(CpuTotal(first), CpuTotal(second));
  if (elapsed == 0) return 0;
  const uint64_t idle = Grown(first.idle, second.idle);
  const uint64_t busy = elapsed > idle ? elapsed - idle : 0;
  // busy <= elapsed keeps the share within 100; 128 bits keep busy * 100.
  const unsigned __int128 pct =
      static_cast<unsigned __int128>(busy) * 100 / elapsed;
  return static_cast<int>(pct > 100 ? 100 : pct);
}

int GetCpuRate() {
  CpuInfo first, second;
  GetCpuStat(&first);
  BlFunction::BlMSleep(1000);
  GetCpuStat(&second);
  return CpuBusyPercent(first, second);
}

int GetCpuNumber() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

bool GetMemInfo(uint64_t* total, uint64_t* free, const std::string& meminfo) {
  const std::string cat = "cat " + BlFunction::ShellQuote(meminfo);
  const uint64_t mem_total = FirstNumberOf(cat + " | grep MemTotal");
  const uint64_t mem_free = FirstNumberOf(cat + " | grep MemFree");
  const uint64_t buffers = FirstNumberOf(cat + " | grep Buffers");
  const uint64_t cached =
      FirstNumberOf(cat + " | grep Cached | grep -v SwapCached");
  if (total != nullptr) *total = mem_total;
  if (free != nullptr)
    *free = SaturatingAdd(SaturatingAdd(mem_free, buffers), cached);
  return true;
}

bool GetStorageInfo(uint64_t* total, uint64_t* free,
                    const BlDiskSources& sources) {
  std::vector<DiskInfo> disks;
  BlDisk::GetAllDisksInfo(&disks, sources);
  uint64_t t = 0, f = 0;
  for (const DiskInfo& d : disks) {
    t = SaturatingAdd(t, d.total_size);
    f = SaturatingAdd(f, d.free_size);
  }
  if (total != nullptr) *total = t;
  if (free != nullptr) *free = f;
  return true;
}

uint64_t NetworkBytesBetween(const std::vector<NicInfo>& first,
                             const std::vector<NicInfo>& second) {
  uint64_t sum = 0;
  for (const NicInfo& after : second) {
    for (const NicInfo& before : first) {
      if (before.name != after.name) continue;
      sum = SaturatingAdd(
          sum, Grown(SaturatingAdd(before.recv_size, before.trans_size),
                     SaturatingAdd(after.recv_size, after.trans_size)));
      break;
    }
  }
  return sum;
}

uint64_t GetNetworkSpeed() {
  std::vector<NicInfo> first, second;
  BlNic::GetNicInfo(&first);
  BlFunction::BlMSleep(1000);
  BlNic::GetNicInfo(&second);
  return NetworkBytesBetween(first, second);
}

bool GetSysInfo(std::string& machine, std::string& processor,
                std::string& sysname, std::string& release,
                std::string& version, const std::string& os_release) {
  std::ifstream in(os_release);
  std::string line;
  const std::string prefix = "VERSION=\"";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t last = line.rfind('"');
    version = last >= prefix.size()
                  ? line.substr(prefix.size(), last - prefix.size())
                  : line.substr(prefix.size());
  }
  machine = Output("echo -n `uname -m`");
  processor = Output("echo -n `uname -p`");
  if (sysname.empty()) sysname = Output("echo -n `uname -o`");
  release = Output("echo -n `uname -r`");
  if (version.empty()) version = Output("echo -n `uname -v`");
  return true;
}

std::string GetSystemName() {
  char name[1024];
  if (gethostname(name, sizeof(name)) != 0) return std::string();
  // A name that fills the buffer comes back unterminated.
  name[sizeof(name) - 1] = '\0';
  return name;
}

std::string GetSystemVolume(const std::string& lister) {
  Json::Value devices;
  if (!BlDisk::ReadBlockDevices(lister, &devices)) return std::string();
  for (const Json::Value& dev : devices) {
    if (!dev.isObject() || !dev["children"].isArray()) continue;
    for (const Json::Value& child : dev["children"]) {
      if (!child.isObject() || !child["mountpoint"].isString() ||
          child["mountpoint"].asString() != "/" || !child["name"].isString())
        continue;
      return child["name"].asString();
    }
  }
  return std::string();
}

std::string GetProgramDataDir() { return "/etc/opt/"; }

std::string GetProgramName() {
  char link[64];
  snprintf(link, sizeof(link), "/proc/%d/exe", static_cast<int>(getpid()));
  char target[256];
  const ssize_t n = readlink(link, target, sizeof(target));
  if (n < 0 || n >= static_cast<ssize_t>(sizeof(target))) {
    printf("Current System Not Surport Proc.\n");
    return std::string();
  }
  const std::string path(target, static_cast<size_t>(n));
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.empty()) {
    printf("Get task fail.\n");
    return std::string();
  }
  return name;
}

bool SetRandSytemName() { return false; }
bool SetRandSystemNamByReg() { return false; }
bool RebootComputer() { return false; }

}  // namespace BlSysInfo
}  // namespace bl
