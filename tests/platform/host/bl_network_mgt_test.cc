#include "platform/host/bl_network_mgt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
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

using test_files::ReadFile;
using test_files::WriteFile;
using test_files::Out;

bool Sh(const std::string& cmd) {
  return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

const char kIfcfgEth0[] =
    "DEVICE=eth0\n"
    "IPADDR=10.0.0.10\n"
    "NETMASK=255.255.255.0\n"
    "PREFIX=24\n"
    "IPADDR1=10.0.0.100\n"
    "NETMASK1=255.255.0.0\n"
    "PREFIX1=16\n"
    "IPADDR2=10.0.0.1\n"
    "NETMASK2=255.0.0.0\n"
    "PREFIX2=8\n"
    "IPADDR3=10x0x0x1\n"
    "IPADDR4=\"10.0.0.1\"\n"
    "NETMASK4=255.255.255.252\n"
    "GATEWAY=10.0.0.1\n"
    "IPADDR22=10.0.0.22\n"
    "NETMASK22=255.255.255.128\n";

TEST(BlIfcfgFileTest, RemovesOnlyTheNumberedKeysOfTheWholeAddress) {
  TestTempDir dir("bl_netmgt_test");
  const std::string eth0 = dir.path() + "/ifcfg-eth0";
  WriteFile(eth0, kIfcfgEth0);
  chmod(eth0.c_str(), 0600);
  ASSERT_TRUE(DelFileLineByCondition(eth0, "10.0.0.1"));
  EXPECT_EQ(ReadFile(eth0),
            "DEVICE=eth0\n"
            "IPADDR=10.0.0.10\n"
            "NETMASK=255.255.255.0\n"
            "PREFIX=24\n"
            "IPADDR1=10.0.0.100\n"
            "NETMASK1=255.255.0.0\n"
            "PREFIX1=16\n"
            "IPADDR3=10x0x0x1\n"
            "GATEWAY=10.0.0.1\n"
            "IPADDR22=10.0.0.22\n"
            "NETMASK22=255.255.255.128\n");
  struct stat st;
  ASSERT_EQ(stat(eth0.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The unnumbered keys go together, and a line break in the text is cut.
  ASSERT_TRUE(DelFileLineByCondition(eth0, "10.0.0.10\r\nIPADDR1=x"));
  EXPECT_EQ(ReadFile(eth0).find("NETMASK=255.255.255.0"), std::string::npos);
  EXPECT_NE(ReadFile(eth0).find("IPADDR1=10.0.0.100\nNETMASK1="),
            std::string::npos);

  // Texts that a pattern language would read as commands change nothing.
  const std::string before = ReadFile(eth0);
  const ino_t inode = Inode(eth0);
  for (const char* text : {"1/d;", ".*", "10.0.0.", "/", "10.0.0.1x", ""}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(DelFileLineByCondition(eth0, text));
    EXPECT_EQ(ReadFile(eth0), before);
  }
  // A file without the address is not rewritten at all.
  EXPECT_EQ(Inode(eth0), inode);
  EXPECT_FALSE(DelFileLineByCondition(dir.path() + "/missing", "10.0.0.1"));
}

TEST(BlIfcfgFileTest, EveryIfcfgFileBelowTheDirectoryIsCleaned) {
  TestTempDir dir("bl_netmgt_test");
  const std::string d = dir.path();
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
  WriteFile(d + "/ifcfg-eth0", "IPADDR2=10.0.0.1\nNETMASK2=255.0.0.0\n");
  // Another card: its mask keys stay although it lacks the address.
  WriteFile(d + "/ifcfg-eth1", "IPADDR=10.0.0.10\nNETMASK=255.255.255.0\n"
                               "PREFIX=24\n");
  WriteFile(d + "/sub/ifcfg-eth2", "IPADDR=10.0.0.1\nPREFIX=30\n");
  WriteFile(d + "/route-eth0", "IPADDR=10.0.0.1\n");
  ASSERT_TRUE(DelIPInfoFromFileForRH7("ignored", "10.0.0.1", d));
  EXPECT_EQ(ReadFile(d + "/ifcfg-eth0"), "");
  EXPECT_EQ(ReadFile(d + "/ifcfg-eth1"),
            "IPADDR=10.0.0.10\nNETMASK=255.255.255.0\nPREFIX=24\n");
  EXPECT_EQ(ReadFile(d + "/sub/ifcfg-eth2"), "");
  EXPECT_EQ(ReadFile(d + "/route-eth0"), "IPADDR=10.0.0.1\n");
  EXPECT_TRUE(DelIPInfoFromFileForRH7("x", "10.0.0.1", d + "/missing"));
  EXPECT_FALSE(DeleteNicIpaddrRecord(d + "/missing", "10.0.0.1"));

  WriteFile(d + "/plain", "a.b\naxb\nkeep\n");
  EXPECT_TRUE(DeleteFileLineByCondition(d + "/plain", "a.b\nkeep"));
  EXPECT_EQ(ReadFile(d + "/plain"), "axb\nkeep\n");
  EXPECT_FALSE(DeleteFileLineByCondition(d + "/plain", ""));
  EXPECT_EQ(ReadFile(d + "/plain"), "axb\nkeep\n");
}

TEST(BlIfcfgFileTest, ConfigurationBlockIsRefusedWhenAValueWouldBreakIt) {
  TestTempDir dir("bl_netmgt_test");
  const std::string d = dir.path();
  ASSERT_TRUE(AddIPInfoToFileForRH7("eth0:1", "10.0.0.7", "255.255.255.0",
                                    "10.0.0.1", d));
  ASSERT_TRUE(
      AddIPInfoToFileForRH7("eth0:1", "10.0.0.8", "255.0.0.0", "10.0.0.1", d));
  const std::string block =
      "DEVICE=eth0:1\nNM_CONTROLLED=yes\nONBOOT=yes\nIPV6INIT=yes\n"
      "IPADDR=10.0.0.7\nBOOTPROTO=static\nNETMASK=255.255.255.0\n"
      "GATEWAY=10.0.0.1\n";
  std::string second = block;
  second.replace(second.find("10.0.0.7"), 8, "10.0.0.8");
  second.replace(second.find("255.255.255.0"), 13, "255.0.0.0");
  EXPECT_EQ(ReadFile(d + "/ifcfg-eth0:1"), block + second);

  struct Case {
    std::string ifname, ip, mask, gateway;
  } refused[] = {
      {"eth0", "10.0.0.7\nIPADDR2=1.1.1.1", "255.0.0.0", "10.0.0.1"},
      {"eth0", "10.0.0.7", "255.0.0.0", "10.0.0.1\rX=1"},
      {"eth0\nX=1", "10.0.0.7", "255.0.0.0", "10.0.0.1"},
      {"eth0", "300.1.1.1", "255.0.0.0", "10.0.0.1"},
      {"eth0", "10.0.0.7", "mask", "10.0.0.1"},
      {"eth0", "10.0.0.7", "255.0.0.0", "gw"},
      {std::string(250, 'e'), "10.0.0.7", "255.0.0.0", "10.0.0.1"},
      {"../eth0", "10.0.0.7", "255.0.0.0", "10.0.0.1"},
      {"", "10.0.0.7", "255.0.0.0", "10.0.0.1"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.ifname + "|" + c.ip + "|" + c.mask + "|" + c.gateway);
    EXPECT_FALSE(AddIPInfoToFileForRH7(c.ifname, c.ip, c.mask, c.gateway, d));
  }
  std::string listing = Out("ls " + bl::BlFunction::ShellQuote(d));
  EXPECT_EQ(listing, "ifcfg-eth0:1\n");
  EXPECT_FALSE(AddIPInfoToFileForRH7("eth0", "10.0.0.7", "255.0.0.0",
                                     "10.0.0.1", d + "/missing"));
}

TEST(BlIfcfgFileTest, SmallHelpers) {
  EXPECT_EQ(GetFrontStrByCondition("abc\ndef", "\n"), "abc");
  EXPECT_EQ(GetFrontStrByCondition("abc", "\n"), "abc");
  EXPECT_EQ(GetFrontStrByCondition("abc", ""), "abc");
  EXPECT_EQ(GetFrontStrByCondition("\nabc", "\n"), "");
  EXPECT_FALSE(bl::NetWorkMgt::DelAllIPs());
  EXPECT_EQ(DelIpAdressByReSetReg("10.0.0.1", "255.0.0.0", "10.0.0.254", true),
            0);
  EXPECT_FALSE(TestConnection("-f"));
  EXPECT_FALSE(bl::NetWorkMgt::CheckIP(""));
}

const char kMac[] = "02:00:00:00:00:01";
const char kScripts[] = "/etc/sysconfig/network-scripts";

// The IPv4 addresses of v0 and its aliases as "address/mask label" lines.
std::string V0Addresses() {
  std::vector<bl::IPInfo> list;
  GetIPInfo(list);
  std::string out;
  for (const bl::IPInfo& a : list) {
    if (a.ifname.substr(0, a.ifname.find(':')) != "v0" ||
        a.ip.find(':') != std::string::npos)
      continue;
    out += a.ip + "/" + a.mask + " " + a.ifname + "\n";
  }
  return out;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A tmpfs from scratch over "/etc/sysconfig" in the namespace, with an empty
// network-scripts folder: "" or what failed.
std::string FreshSysconfig(const std::string& scratch) {
  std::string err = private_mounts::TmpfsOver("/etc/sysconfig", scratch);
  if (!err.empty()) return "skip-worthy mount failure: " + err;
  if (mkdir(kScripts, 0755) != 0) return "mkdir network-scripts";
  return "";
}

// A card v0 with a known hardware address, its addresses and routes set
// through the address management, and its configuration files on a tmpfs
// over "/etc/sysconfig" in the namespace.
TEST(BlNetworkMgtNetnsTest, AliasesRoutesAndConfigurationFiles) {
  TestTempDir scratch("bl_netmgt_ns");
  ASSERT_FALSE(scratch.path().empty());
  const std::string s = scratch.path();
  RUN_IN_PRIVATE_NETNS([s]() -> std::string {
    std::string err = FreshSysconfig(s);
    if (!err.empty()) return err;
    if (!Sh("ip link add v0 address 02:00:00:00:00:01 type veth peer name p0") ||
        !Sh("ip link add v1 address 02:00:00:00:00:02 type veth peer name p1") ||
        !Sh("ip link set v0 up") || !Sh("ip link set p0 up") ||
        !Sh("ip addr add 10.0.0.5/24 dev v0") ||
        !Sh("ip addr add 10.0.2.5/24 dev v1 label v1:x"))
      return "cannot set up the cards";

    // First alias :0; no default route yet, so the gateway becomes one.
    if (!bl::NetWorkMgt::AddIP(kMac, "10.0.0.1", "255.255.255.0", "10.0.0.254",
                               false))
      return "AddIP first";
    std::string a = V0Addresses();
    if (!Has(a, "10.0.0.1/255.255.255.0 v0:0")) return "first alias: " + a;
    if (!IsDefaultGateWayExist("v0")) return "no default route";
    // Next after the highest alias.
    if (!Sh("ip addr add 10.0.0.44/24 dev v0 label v0:4")) return "v0:4";
    const std::string routes = Out("ip route show");
    if (!bl::NetWorkMgt::AddIP(kMac, "10.0.0.10", "255.255.255.0",
                               "10.0.0.254", false))
      return "AddIP second";
    a = V0Addresses();
    if (!Has(a, "10.0.0.10/255.255.255.0 v0:5")) return "alias after v0:4: " + a;
    if (Out("ip route show") != routes) return "a known gateway was added";
    // With a default route, a new gateway serves the new subnet only.
    if (!bl::NetWorkMgt::AddIP(kMac, "10.0.1.30", "255.255.255.0", "10.0.1.1",
                               false))
      return "AddIP third";
    const std::string sub = Out("ip route show 10.0.1.0/24");
    if (!Has(sub, "via 10.0.1.1")) return "subnet route: " + sub;
    if (!Has(Out("ip route show default"), "via 10.0.0.254"))
      return "default route changed";

    // Refusals change nothing.
    a = V0Addresses();
    if (AddIPAddr("v0:9", "300.1.1.1", "255.255.255.0")) return "300.1.1.1";
    if (AddIPAddr("v0:9", "10.0.0.9", "255.255.255.")) return "bad mask";
    if (V0Addresses() != a) return "a refused address changed v0";
    if (bl::NetWorkMgt::AddIP("02:00:00:00:00:99", "10.0.0.9", "255.0.0.0",
                              "10.0.0.254", false))
      return "AddIP on an unknown card";
    if (bl::NetWorkMgt::AddIP("02:00:00:00:00:02", "10.0.2.9", "255.0.0.0",
                              "10.0.2.254", false))
      return "AddIP beside an alias without a number";
    if (AddGatewayInfo("10.0.0.254x", "10.0.0.1", "255.0.0.0", false))
      return "bad gateway text";
    if (!DelIPAddr("nosuch0")) return "DelIPAddr on a missing card";

    // Configuration files: v0's with 10.0.0.1 beside 10.0.0.10, another
    // card's without the address.
    const std::string f0 = std::string(kScripts) + "/ifcfg-v0";
    const std::string f1 = std::string(kScripts) + "/ifcfg-v1";
    WriteFile(f0, "DEVICE=v0\nIPADDR1=10.0.0.10\nNETMASK1=255.255.255.0\n"
                  "PREFIX1=24\nIPADDR2=10.0.0.1\nNETMASK2=255.255.255.0\n"
                  "PREFIX2=24\nGATEWAY=10.0.0.254\n");
    WriteFile(f1, "DEVICE=v1\nIPADDR=10.0.2.5\nNETMASK=255.255.255.0\n"
                  "PREFIX=24\n");
    if (!bl::NetWorkMgt::DelIP(kMac, "10.0.0.1", "", "", false))
      return "DelIP alias";
    a = V0Addresses();
    if (Has(a, "10.0.0.1/") || !Has(a, "10.0.0.10/255.255.255.0 v0:5") ||
        !Has(a, "10.0.0.5/255.255.255.0 v0"))
      return "after DelIP: " + a;
    if (ReadFile(f0) != "DEVICE=v0\nIPADDR1=10.0.0.10\nNETMASK1=255.255.255.0\n"
                        "PREFIX1=24\nGATEWAY=10.0.0.254\n")
      return "ifcfg-v0: " + ReadFile(f0);
    if (ReadFile(f1) != "DEVICE=v1\nIPADDR=10.0.2.5\nNETMASK=255.255.255.0\n"
                        "PREFIX=24\n")
      return "ifcfg-v1: " + ReadFile(f1);

    // An address that is not the IPv4 address of its interface never
    // clears that interface's address.
    if (!Sh("ip -6 addr add 2001:db8::7/64 dev v0 nodad") ||
        !Sh("ip addr add 10.0.0.6/24 dev v0"))
      return "cannot add the second addresses";
    if (bl::NetWorkMgt::DelIP(kMac, "2001:db8::7", "", "", false))
      return "DelIP of an IPv6 address";
    if (bl::NetWorkMgt::DelIP(kMac, "10.0.0.6", "", "", false))
      return "DelIP of a second address under v0";
    a = V0Addresses();
    if (!Has(a, "10.0.0.5/255.255.255.0 v0") || !Has(a, "10.0.0.6/255.255.255.0 v0"))
      return "v0 lost an address: " + a;

    // No card holds it: only the files are cleaned.
    if (!bl::NetWorkMgt::DelIP(kMac, "10.0.2.5", "", "", false))
      return "DelIP of an address on another card";
    if (ReadFile(f1) != "DEVICE=v1\n") return "ifcfg-v1 after: " + ReadFile(f1);
    if (!Has(Out("ip -4 -o addr show dev v1"), "10.0.2.5"))
      return "another card's address was cleared";

    if (!AddIPInfoToFileForRH7("v0:5", "10.0.0.10", "255.255.255.0",
                               "10.0.0.254"))
      return "AddIPInfoToFileForRH7 default dir";
    if (!Has(ReadFile(std::string(kScripts) + "/ifcfg-v0:5"), "IPADDR=10.0.0.10\n"))
      return "block in the default dir";

    if (!TestConnection("10.0.0.5") || !bl::NetWorkMgt::CheckIP("10.0.0.10"))
      return "ping own addresses";
    if (!DelGatewayInfo("10.0.0.254")) return "DelGatewayInfo";
    if (IsDefaultGateWayExist("v0")) return "default route left";
    if (DelGatewayInfo("10.0.0.254")) return "DelGatewayInfo twice";
    if (TestConnection("192.0.2.1")) return "ping without a route";
    return "";
  });
}

// Clearing a card's primary address makes the kernel drop the other
// addresses of that subnet unless it may promote one of them; a secondary
// address goes alone. Each case starts from v0 with primary 192.168.1.10, a
// second address under the same label, an alias in the subnet (a secondary)
// and an alias alone in another subnet (a primary).
TEST(BlNetworkMgtNetnsTest, DelIPKeepsTheOtherAddressesOfItsSubnet) {
  TestTempDir scratch("bl_netmgt_ns");
  ASSERT_FALSE(scratch.path().empty());
  const std::string s = scratch.path();
  RUN_IN_PRIVATE_NETNS([s]() -> std::string {
    std::string err = FreshSysconfig(s);
    if (!err.empty()) return err;
    const std::string f0 = std::string(kScripts) + "/ifcfg-v0";
    const std::string f4 = std::string(kScripts) + "/ifcfg-v0:4";
    const std::string promote =
        "/proc/sys/net/ipv4/conf/v0/promote_secondaries";
    const char kF0[] =
        "DEVICE=v0\nIPADDR=192.168.1.10\nNETMASK=255.255.255.0\nPREFIX=24\n"
        "IPADDR1=192.168.1.12\nNETMASK1=255.255.255.0\nPREFIX1=24\n";
    const char kF0Rest[] =
        "DEVICE=v0\nIPADDR1=192.168.1.12\nNETMASK1=255.255.255.0\nPREFIX1=24\n";
    const char kF4[] =
        "DEVICE=v0:4\nIPADDR=192.168.1.14\nNETMASK=255.255.255.0\n";
    const char kAll[] =
        "10.9.0.1/255.255.0.0 v0:7\n192.168.1.10/255.255.255.0 v0\n"
        "192.168.1.12/255.255.255.0 v0\n192.168.1.14/255.255.255.0 v0:4\n";
    // The card's lines in a fixed order.
    auto addresses = []() {
      std::string a = V0Addresses();
      std::vector<std::string> lines;
      std::stringstream ss(a);
      for (std::string l; std::getline(ss, l);) lines.push_back(l + "\n");
      std::sort(lines.begin(), lines.end());
      std::string out;
      for (const std::string& l : lines) out += l;
      return out;
    };
    struct Case {
      const char* name;
      const char* promote;  // the user's setting; nullptr: cannot be written
      const char* ip;       // removed by DelIP
      bool ok;
      // Afterwards: the card's addresses, ifcfg-v0 and ifcfg-v0:4.
      const char* addresses;
      const char* f0;
      const char* f4;
    } cases[] = {
        {"primary, kernel default", "0", "192.168.1.10", true,
         "10.9.0.1/255.255.0.0 v0:7\n192.168.1.12/255.255.255.0 v0\n"
         "192.168.1.14/255.255.255.0 v0:4\n",
         kF0Rest, kF4},
        {"primary, user turned promotion on", "1", "192.168.1.10", true,
         "10.9.0.1/255.255.0.0 v0:7\n192.168.1.12/255.255.255.0 v0\n"
         "192.168.1.14/255.255.255.0 v0:4\n",
         kF0Rest, kF4},
        {"primary, setting cannot be written", nullptr, "192.168.1.10", false,
         kAll, kF0, kF4},
        // An address alone in its subnet takes nothing with it.
        {"primary alone in its subnet, setting cannot be written", nullptr,
         "10.9.0.1", true,
         "192.168.1.10/255.255.255.0 v0\n192.168.1.12/255.255.255.0 v0\n"
         "192.168.1.14/255.255.255.0 v0:4\n",
         kF0, kF4},
        {"secondary alias, setting cannot be written", nullptr, "192.168.1.14",
         true,
         "10.9.0.1/255.255.0.0 v0:7\n192.168.1.10/255.255.255.0 v0\n"
         "192.168.1.12/255.255.255.0 v0\n",
         kF0, "DEVICE=v0:4\n"},
    };
    for (const Case& c : cases) {
      const std::string where = std::string(c.name) + ": ";
      Sh("ip link del v0");
      if (!Sh("ip link add v0 address 02:00:00:00:00:01 type veth peer name "
              "p0") ||
          !Sh("ip link set v0 up") ||
          !Sh("ip addr add 192.168.1.10/24 dev v0") ||
          !Sh("ip addr add 192.168.1.12/24 dev v0") ||
          !Sh("ip addr add 192.168.1.14/24 dev v0 label v0:4") ||
          !Sh("ip addr add 10.9.0.1/16 dev v0 label v0:7"))
        return where + "cannot set up v0";
      if (addresses() != kAll) return where + "set up: " + addresses();
      WriteFile(f0, kF0);
      WriteFile(f4, kF4);
      const std::string fixed = s + "/promote";
      if (c.promote != nullptr) {
        if (!WriteFile(promote, std::string(c.promote) + "\n"))
          return where + "cannot set promote_secondaries";
      } else if (!WriteFile(fixed, "0\n") ||
                 mount(fixed.c_str(), promote.c_str(), nullptr, MS_BIND,
                       nullptr) != 0 ||
                 mount(nullptr, promote.c_str(), nullptr,
                       MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        return where + "cannot make promote_secondaries read-only";
      }

      const bool ok = bl::NetWorkMgt::DelIP(kMac, c.ip, "", "", false);
      if (ok != c.ok) return where + "DelIP gave " + (ok ? "true" : "false");
      if (addresses() != c.addresses)
        return where + "after DelIP: " + addresses();
      if (ReadFile(f0) != c.f0) return where + "ifcfg-v0: " + ReadFile(f0);
      if (ReadFile(f4) != c.f4) return where + "ifcfg-v0:4: " + ReadFile(f4);
      const std::string setting =
          std::string(c.promote != nullptr ? c.promote : "0") + "\n";
      if (ReadFile(promote) != setting)
        return where + "promote_secondaries left at " + ReadFile(promote);
      if (c.promote == nullptr) umount(promote.c_str());
    }
    return "";
  });
}

}  // namespace
