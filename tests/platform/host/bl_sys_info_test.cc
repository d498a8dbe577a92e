#include "platform/host/bl_sys_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bl_function.h"
#include "support/private_mounts.h"
#include "support/private_netns.h"
#include "support/test_files.h"
#include "support/test_temp_dir.h"

namespace {

using test_files::WriteFile;
using test_files::Out;

namespace BlSysInfo = bl::BlSysInfo;

std::string Join(const std::vector<int>& v) {
  std::string out;
  for (int n : v) out += (out.empty() ? "" : ",") + std::to_string(n);
  return out;
}

// The kind a release text and a bit code give, as the detection picks it.
int KindOf(const std::string& text, int bit) {
  std::string release;
  std::vector<int> versions;
  BlSysInfo::GetOsVerion(text, release, versions);
  if (release == "Ubuntu") return BlSysInfo::GetSpecificVersionUbuntu(versions, bit);
  if (release == "Red Hat") return BlSysInfo::GetSpecificVersionRedHat(versions, bit);
  if (release == "CentOS") return BlSysInfo::GetSpecificVersionCentOS(versions, bit);
  if (release == "Kylin") return BlSysInfo::GetSpecificVersionKylin(versions, bit);
  return -100;
}

TEST(BlSysInfoTest, ReleaseAndBitCodeRules) {
  const struct {
    const char* text;
    int bit;
    int kind;
  } cases[] = {
      {"Description:\tUbuntu 16.04.6 LTS\n", 64, 253},
      {"Description:\tUbuntu 16.04.6 LTS\n", 164, 253},
      {"Description:\tUbuntu 16.04.6 LTS\n", 32, 153},
      {"Ubuntu 14.10", 64, 252},
      {"Ubuntu 14.04.1", 132, 251},
      {"Ubuntu 12.04.5 LTS", 32, 150},
      {"Ubuntu 16.10", 32, 154},
      {"Ubuntu 18.04", 64, 0},
      {"Ubuntu 16.04", 0, 0},  // uname could not be read
      {"Ubuntu LTS", 64, 0},
      {"CentOS Linux release 7.6.1810 (Core)\n", 64, 216},
      {"CentOS Linux release 7.6.1810 (Core)\n", 32, 116},
      {"CentOS release 6.10 (Final)", 64, 0},
      {"CentOS release 5.0", 64, 220},
      {"CentOS release 6.3", 132, 203},
      {"CentOS Linux release 8.2.2004", 64, 0},  // not 2, a Windows kind
      {"CentOS x.y 7.6", 64, 216},
      {"Red Hat Enterprise Linux Server release 7.4 (Maipo)", 64, 314},
      {"Red Hat Enterprise Linux Server release 7.4 (Maipo)", 32, 0},
      {"Red Hat Enterprise Linux Server release 6.0", 164, 300},
      {"Red Hat Enterprise Linux release 8.2 (Ootpa)", 64, 0},
      {"Kylin 4.0.2", 164, 400},
      {"Kylin 4.0.2", 64, 0},
      {"Kylin 4.1", 164, 0},
      // The last release name found wins.
      {"Ubuntu-like CentOS 7.1", 64, 211},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " bit " + std::to_string(c.bit));
    EXPECT_EQ(KindOf(c.text, c.bit), c.kind);
  }
  const struct {
    const char* text;
    const char* versions;
    const char* release;
  } versions[] = {
      {"Ubuntu 16.04.6 LTS", "16,4,6", "Ubuntu"},
      {"3.10.0-957.el7.x86_64", "3,10,0", "keep"},
      {"x.y", "", "keep"},
      {"7..3 a.9b", "7,3,9", "keep"},
      {"99999999999.1", "2147483647,1", "keep"},
      {"no dots here", "", "keep"},
  };
  for (const auto& v : versions) {
    SCOPED_TRACE(v.text);
    std::string release = "keep";
    std::vector<int> list = {1};
    BlSysInfo::GetOsVerion(v.text, release, list);
    EXPECT_EQ(Join(list), std::string("1") + (*v.versions ? "," : "") + v.versions);
    EXPECT_EQ(release, v.release);
  }
}

TEST(BlSysInfoTest, CpuFiguresStayInBounds) {
  TestTempDir dir("bl_sysinfo_test");
  const std::string stat = dir.path() + "/stat";
  WriteFile(stat, "cpu  10 20 30 40 50 60 70 80 90 100\ncpu0 1 2 3\n");
  CpuInfo c;
  c.name = "x";
  ASSERT_TRUE(BlSysInfo::GetCpuStat(&c, stat));
  EXPECT_EQ(c.name, "xcpu");
  EXPECT_EQ(c.user, 10u);
  EXPECT_EQ(c.idle, 40u);
  EXPECT_EQ(c.guest_nice, 100u);
  // A short line: the counters it lacks are 0, never left over.
  WriteFile(stat, "cpu 1 2 3\n");
  CpuInfo s;
  s.idle = 77;
  s.steal = 5;
  ASSERT_TRUE(BlSysInfo::GetCpuStat(&s, stat));
  EXPECT_EQ(s.system, 3u);
  EXPECT_EQ(s.idle, 0u);
  EXPECT_EQ(s.steal, 0u);
  EXPECT_FALSE(BlSysInfo::GetCpuStat(&s, dir.path() + "/missing"));

  auto snap = [](uint64_t busy, uint64_t idle) {
    CpuInfo i;
    i.user = busy;
    i.idle = idle;
    return i;
  };
  const struct {
    CpuInfo a, b;
    int pct;
  } rates[] = {
      {snap(100, 100), snap(150, 150), 50},
      {snap(100, 100), snap(100, 100), 0},
      {snap(100, 100), snap(90, 95), 0},         // counters went back
      {snap(100, 100), snap(200, 50), 100},      // idle went back
      {snap(0, 0), snap(UINT64_MAX / 2, 0), 100},  // no overflow
      {snap(0, 0), snap(UINT64_MAX, UINT64_MAX), 0},
  };
  for (const auto& r : rates) EXPECT_EQ(BlSysInfo::CpuBusyPercent(r.a, r.b), r.pct);
  CpuInfo real;
  ASSERT_TRUE(BlSysInfo::GetCpuStat(&real));
  EXPECT_EQ(real.name, "cpu");
  EXPECT_GT(real.user + real.system + real.idle, 0u);
  const int rate = BlSysInfo::GetCpuRate();
  EXPECT_GE(rate, 0);
  EXPECT_LE(rate, 100);
  EXPECT_EQ(BlSysInfo::GetCpuNumber(), sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GE(BlSysInfo::GetCpuNumber(), 1);
}

TEST(BlSysInfoTest, MemoryFiguresAreZeroWhenUnreadable) {
  TestTempDir dir("bl_sysinfo_test");
  const std::string mem = dir.path() + "/meminfo";
  WriteFile(mem, "MemTotal:  1000 kB\nMemFree:  100 kB\nBuffers:  20 kB\n"
                 "Cached:  30 kB\nSwapCached:  999 kB\n");
  uint64_t total = 1, free = 1;
  EXPECT_TRUE(BlSysInfo::GetMemInfo(&total, &free, mem));
  EXPECT_EQ(total, 1000u * 1024);
  EXPECT_EQ(free, 150u * 1024);
  WriteFile(mem, "MemTotal: lots\nMemFree:\n");
  total = free = 7;
  EXPECT_TRUE(BlSysInfo::GetMemInfo(&total, &free, mem));
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(free, 0u);
  EXPECT_TRUE(BlSysInfo::GetMemInfo(&total, &free));
  EXPECT_GT(total, 0u);
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, total);
}

TEST(BlSysInfoTest, NetworkFiguresPairCardsByName) {
  auto card = [](const std::string& name, uint64_t rx, uint64_t tx) {
    bl::NicInfo n;
    n.name = name;
    n.recv_size = rx;
    n.trans_size = tx;
    return n;
  };
  const std::vector<bl::NicInfo> first = {card("eth0", 100, 100),
                                          card("eth1", 1000, 0),
                                          card("eth2", 5, 5)};
  // Other order; eth1 was reset; eth3 is new; eth2 is gone.
  const std::vector<bl::NicInfo> second = {card("eth3", 9999, 9999),
                                           card("eth1", 10, 0),
                                           card("eth0", 150, 160)};
  EXPECT_EQ(BlSysInfo::NetworkBytesBetween(first, second), 110u);
  EXPECT_EQ(BlSysInfo::NetworkBytesBetween(second, second), 0u);
  EXPECT_EQ(BlSysInfo::NetworkBytesBetween({}, second), 0u);
  // In a private namespace every card is virtual: no physical card, 0.
  RUN_IN_PRIVATE_NETNS([]() -> std::string {
    return BlSysInfo::GetNetworkSpeed() == 0 ? "" : "traffic without a card";
  });
}

TEST(BlSysInfoTest, HostTexts) {
  TestTempDir dir("bl_sysinfo_test");
  const std::string osr = dir.path() + "/os-release";
  WriteFile(osr, "NAME=\"Ubuntu\"\nVERSION=\"14.04 LTS\"\n"
                 "VERSION=\"16.04.6 LTS (Xenial Xerus)\"\nVERSION_ID=\"16.04\"\n");
  std::string machine, processor, sysname = "mine", release, version;
  ASSERT_TRUE(BlSysInfo::GetSysInfo(machine, processor, sysname, release,
                                    version, osr));
  EXPECT_EQ(version, "16.04.6 LTS (Xenial Xerus)");
  EXPECT_EQ(sysname, "mine");
  EXPECT_EQ(machine, Out("uname -m").substr(0, machine.size()));
  EXPECT_FALSE(machine.empty());
  EXPECT_EQ(release + "\n", Out("uname -r"));
  WriteFile(osr, "VERSION=\"open ended\n");
  sysname.clear();
  version.clear();
  BlSysInfo::GetSysInfo(machine, processor, sysname, release, version, osr);
  EXPECT_EQ(version, "open ended");
  EXPECT_EQ(sysname + "\n", Out("uname -o"));
  version.clear();
  BlSysInfo::GetSysInfo(machine, processor, sysname, release, version,
                        dir.path() + "/missing");
  EXPECT_EQ(version + "\n", Out("uname -v"));

  char host[256] = {0};
  gethostname(host, sizeof(host) - 1);
  EXPECT_EQ(BlSysInfo::GetSystemName(), host);
  EXPECT_EQ(BlSysInfo::GetProgramName(), "platform_tests");
  EXPECT_EQ(BlSysInfo::GetProgramDataDir(), "/etc/opt/");
  EXPECT_FALSE(BlSysInfo::SetRandSytemName());
  EXPECT_FALSE(BlSysInfo::SetRandSystemNamByReg());
  EXPECT_FALSE(BlSysInfo::RebootComputer());
}

// The release files bound over the fixed paths in a private mount
// namespace; lsb_release reads "/etc/os-release" and runs through sudo.
TEST(BlSysInfoTest, OsDetectionFromTheReleaseFiles) {
  if (Out("command -v sudo").empty())
    GTEST_SKIP() << "sudo is not installed (scripts/install-deps adds it)";
  if (Out("uname -m") != "x86_64\n") GTEST_SKIP() << "expectations are x86_64";
  TestTempDir scratch("bl_sysinfo_ns");
  const std::string s = scratch.path();
  PrivateNetnsOptions opts;
  opts.mount_sysfs = false;
  opts.resolv_conf = "nameserver 127.0.0.1\n";
  RUN_IN_PRIVATE_NETNS(
      [s]() -> std::string {
        const std::string os = s + "/os-release";
        std::string err = private_mounts::BindText(
            "PRETTY_NAME=\"Ubuntu 16.04.6 LTS\"\nNAME=\"Ubuntu\"\n",
            "/etc/os-release", os);
        if (!err.empty()) return err;
        if (BlSysInfo::GetLinuxOsType() != 253) return "Ubuntu 16.04.6";
        // No dotted version from lsb_release: the Red Hat style file.
        WriteFile(os, "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
        const int none = BlSysInfo::GetLinuxOsType();
        if (none != 0) return "no release file gave " + std::to_string(none);
        if (BlSysInfo::GetOsType() != bl::LINUX_GENERIC) return "generic";
        err = private_mounts::WritableOverlay("/etc", s);
        if (!err.empty()) return err;
        WriteFile("/etc/redhat-release",
                  "CentOS Linux release 7.6.1810 (Core)\n");
        if (BlSysInfo::GetLinuxOsType() != 216) return "CentOS 7.6";
        WriteFile("/etc/redhat-release",
                  "Red Hat Enterprise Linux Server release 7.4 (Maipo)\n");
        if (BlSysInfo::GetOsType() != 314) return "Red Hat 7.4";
        return "";
      },
      opts);
}

}  // namespace
