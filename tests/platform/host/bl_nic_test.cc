#include "platform/host/bl_nic.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bl_function.h"
#include "support/private_netns.h"
#include "support/test_files.h"
#include "support/test_temp_dir.h"

namespace {

using test_files::ReadFile;

using bl::NicInfo;
namespace BlNic = bl::BlNic;

bool Sh(const std::string& cmd) {
  return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// Cards of the host whose sysfs device lies outside the virtual tree.
std::vector<std::string> PhysicalCards() {
  std::vector<std::string> out;
  std::string listing;
  bl::BlFunction::ExeSystem("ls /sys/class/net", &listing);
  std::stringstream ss(listing);
  std::string name;
  while (ss >> name) {
    char real[PATH_MAX];
    const std::string link = "/sys/class/net/" + name;
    if (realpath(link.c_str(), real) == nullptr) continue;
    if (std::string(real).find("/devices/virtual/") == std::string::npos)
      out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The addresses `ip -j addr` shows for a card, link-local IPv6 left out,
// aliases (a label other than the card name) left out.
std::vector<std::string> IpAddrOf(const std::string& card) {
  std::string text;
  bl::BlFunction::ExeSystem(
      "ip -j addr show dev " + bl::BlFunction::ShellQuote(card), &text);
  Json::Value root;
  std::string errs;
  Json::CharReaderBuilder b;
  std::istringstream in(text);
  std::vector<std::string> out;
  if (!Json::parseFromStream(b, in, &root, &errs) || !root.isArray())
    return out;
  for (const Json::Value& link : root) {
    for (const Json::Value& a : link["addr_info"]) {
      const std::string fam = a["family"].asString();
      const std::string ip = a["local"].asString();
      if (fam == "inet" && a.isMember("label") && a["label"].asString() != card)
        continue;
      if (fam == "inet6" && a["scope"].asString() == "link") continue;
      if (fam == "inet" || fam == "inet6") out.push_back(ip);
    }
  }
  return out;
}

TEST(BlNicHostTest, GetNicInfoListsThePhysicalCardsWithTheirFacts) {
  const std::vector<std::string> cards = PhysicalCards();
  if (cards.empty()) GTEST_SKIP() << "this host has no physical network card";
  std::vector<NicInfo> nics;
  nics.push_back(NicInfo());  // appended to, not cleared
  ASSERT_TRUE(BlNic::GetNicInfo(&nics));
  ASSERT_EQ(nics.size(), cards.size() + 1);
  std::vector<std::string> names;
  for (size_t i = 1; i < nics.size(); ++i) {
    const NicInfo& n = nics[i];
    names.push_back(n.name);
    SCOPED_TRACE(n.name);
    EXPECT_EQ(n.mac_address, ReadFile("/sys/class/net/" + n.name + "/address"));
    EXPECT_EQ(n.mac_address.back(), '\n');
    std::vector<std::string> want = IpAddrOf(n.name);
    std::vector<std::string> got = n.ip_addresses;
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(Join(got), Join(want));
    // Counters only grow: the value read must not exceed a later reading.
    const std::string stats = "/sys/class/net/" + n.name + "/statistics/";
    EXPECT_LE(n.recv_size, std::stoull(ReadFile(stats + "rx_bytes")));
    EXPECT_LE(n.trans_size, std::stoull(ReadFile(stats + "tx_bytes")));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Join(names), Join(cards));
  EXPECT_EQ(BlNic::GetFirstMacAddress(), nics[1].mac_address);
}

TEST(BlNicHostTest, CountersComeFromTheFirstAndNinthNumbers) {
  const std::vector<std::string> cards = PhysicalCards();
  if (cards.empty()) GTEST_SKIP() << "this host has no physical network card";
  TestTempDir dir("bl_nic_test");
  const std::string dev = dir.path() + "/dev";
  const std::string& c = cards[0];
  // Spaced, and glued to its counters as old kernels print large values.
  std::ofstream(dev) << "h1\nh2\n    lo: 1 2 3 4 5 6 7 8 9 10\n"
                     << "  " << c << ": 2000 2 0 0 0 0 0 0 3000 3 0 0 0 0 0 0\n"
                     << c << ":18446744073709551615 2 0 0 0 0 0 0 "
                        "4000 3 0 0 0 0 0 0\n";
  std::vector<NicInfo> nics;
  ASSERT_TRUE(BlNic::GetNicInfo(&nics, dev));
  ASSERT_EQ(nics.size(), 2u);
  EXPECT_EQ(nics[0].name, c);
  EXPECT_EQ(nics[0].recv_size, 2000u);
  EXPECT_EQ(nics[0].trans_size, 3000u);
  EXPECT_EQ(nics[1].recv_size, 18446744073709551615ull);
  EXPECT_EQ(nics[1].trans_size, 4000u);
}

TEST(BlNicHostTest, UnreadableCounterFileFailsGetNicInfoOnly) {
  std::vector<NicInfo> nics;
  EXPECT_FALSE(BlNic::GetNicInfo(&nics, "/nonexistent/net/dev"));
  EXPECT_TRUE(nics.empty());
  std::vector<std::string> names = {"stale"};
  EXPECT_TRUE(BlNic::ScanLocalNics(names, "/nonexistent/net/dev"));
  EXPECT_TRUE(names.empty());
}

TEST(BlNicHostTest, ScanLocalNicsPassesOverHeadersAndTheFirstCard) {
  TestTempDir dir("bl_nic_test");
  const std::string dev = dir.path() + "/dev";
  std::ofstream(dev)
      << "Inter-|   Receive                            |  Transmit\n"
         " face |bytes    packets errs drop fifo frame compressed multicast|"
         "bytes    packets errs drop fifo colls carrier compressed\n"
         "    lo:  100 1 0 0 0 0 0 0  100 1 0 0 0 0 0 0\n"
         "  eth0: 2000 2 0 0 0 0 0 0 3000 3 0 0 0 0 0 0\n"
         "   br0:    5 1 0 0 0 0 0 0    6 1 0 0 0 0 0 0\n";
  std::vector<std::string> names;
  EXPECT_TRUE(BlNic::ScanLocalNics(names, dev));
  EXPECT_EQ(Join(names), "eth0,br0");
}

TEST(BlNicHostTest, LocalIpFromSocket) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  EXPECT_EQ(BlNic::GetLocalIpFromSocket(s), "0.0.0.0");
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  EXPECT_EQ(BlNic::GetLocalIpFromSocket(s), "127.0.0.1");
  close(s);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(BlNic::GetLocalIpFromSocket(p[0]), "");
  close(p[0]);
  close(p[1]);
}

TEST(BlNicHostTest, HostileNamesRunNothing) {
  TestTempDir dir("bl_nic_test");
  const std::string marker = dir.path() + "/pwned";
  const std::string evil = "x; touch " + marker + "; echo ";
  EXPECT_EQ(GetMacByName(evil), "");
  EXPECT_FALSE(BlNic::TestConnection("127.0.0.1; touch " + marker));
  EXPECT_FALSE(BlNic::ConfigIP("lo; touch " + marker, "1.2.3.4", "255.0.0.0"));
  struct stat st;
  EXPECT_NE(stat(marker.c_str(), &st), 0);
  // Empty arguments give false without running anything.
  EXPECT_FALSE(BlNic::TestConnection(""));
  EXPECT_FALSE(BlNic::ConfigIP("", "1.2.3.4", "255.0.0.0"));
  EXPECT_FALSE(BlNic::ConfigIP("lo", "", "255.0.0.0"));
  EXPECT_FALSE(BlNic::ConfigIP("lo", "1.2.3.4", ""));
  std::vector<std::string> ips;
  GetIpAddrByName("", &ips);
  EXPECT_TRUE(ips.empty());
}

// In a private namespace every card is virtual; veth pairs stand in for
// cards with addresses, aliases and link-local addresses.
TEST(BlNicNetnsTest, CardsAddressesAndShellActions) {
  RUN_IN_PRIVATE_NETNS([]() -> std::string {
    std::vector<NicInfo> nics;
    if (!BlNic::GetNicInfo(&nics)) return "GetNicInfo failed";
    if (!nics.empty()) return "virtual card listed: " + nics[0].name;
    if (BlNic::GetFirstMacAddress() != "") return "first mac not empty";
    // Only loopback so far.
    if (BlNic::GetLocalIp(0) != "") return "GetLocalIp on lo only";

    if (!Sh("ip link add v0 type veth peer name v1") ||
        !Sh("ip link set v0 up") || !Sh("ip link set v1 up") ||
        !Sh("ip addr add 10.0.0.5/24 dev v0") ||
        !Sh("ip addr add 10.0.0.6/24 dev v0 label v0:1") ||
        !Sh("ip -6 addr add fe80::1/64 dev v0 nodad") ||
        !Sh("ip -6 addr add 2001:db8::5/64 dev v0 nodad"))
      return "cannot set up veth";
    std::vector<std::string> ips;
    GetIpAddrByName("v0", &ips);
    if (Join(ips) != "10.0.0.5,2001:db8::5") return "v0 addresses " + Join(ips);
    ips.clear();
    GetIpAddrByName("v0:1", &ips);
    if (Join(ips) != "10.0.0.6") return "alias addresses " + Join(ips);
    if (BlNic::GetLocalIp(7) != "10.0.0.5") return "GetLocalIp " + BlNic::GetLocalIp(0);

    std::vector<std::string> names;
    BlNic::ScanLocalNics(names);
    std::sort(names.begin(), names.end());
    if (Join(names) != "v0,v1") return "ScanLocalNics " + Join(names);
    if (GetMacByName("v0") != ReadFile("/sys/class/net/v0/address"))
      return "mac of v0";

    if (!BlNic::TestConnection("10.0.0.5")) return "ping own address";
    if (BlNic::TestConnection("10.9.9.9")) return "ping without a route";
    if (!BlNic::ConfigIP("v1", "10.0.1.7", "255.255.255.0"))
      return "ConfigIP v1";
    ips.clear();
    GetIpAddrByName("v1", &ips);
    if (std::find(ips.begin(), ips.end(), "10.0.1.7") == ips.end())
      return "v1 after ConfigIP: " + Join(ips);
    if (BlNic::ConfigIP("nosuch0", "10.0.2.1", "255.255.255.0"))
      return "ConfigIP on a missing card";
    return "";
  });
}

// ifconfig reads texts that are not dotted addresses as keywords ("down"),
// short forms ("1.2.3") or host names; none of them may reach it.
TEST(BlNicNetnsTest, ConfigIPRefusesTextsThatAreNotAddresses) {
  PrivateNetnsOptions opts;
  opts.hosts = "127.0.0.1 localhost\n";
  opts.resolv_conf = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
  RUN_IN_PRIVATE_NETNS(
      []() -> std::string {
        if (!Sh("ip link add d0 type veth peer name d1") ||
            !Sh("ip link set d0 up") || !Sh("ip addr add 10.0.3.5/24 dev d0"))
          return "cannot set up veth";
        // "up, addresses" of d0.
        auto state = []() {
          std::string flags = ReadFile("/sys/class/net/d0/flags");
          const bool up = (strtoul(flags.c_str(), nullptr, 16) & 1u) != 0;
          std::vector<std::string> ips;
          GetIpAddrByName("d0", &ips);
          return std::string(up ? "up " : "down ") + Join(ips);
        };
        const std::string before = state();
        if (before != "up 10.0.3.5") return "d0 before: " + before;
        const char* bad[] = {"down",    "",        "1.2.3",  "1.2.3.4.5",
                             "a.b.c.d", "256.0.0.1", "up",   " 10.0.3.9"};
        for (const char* text : bad) {
          if (BlNic::ConfigIP("d0", text, "255.0.0.0"))
            return std::string("address [") + text + "] accepted";
          if (BlNic::ConfigIP("d0", "10.0.3.9", text))
            return std::string("mask [") + text + "] accepted";
          if (state() != before)
            return std::string("[") + text + "] changed d0: " + state();
        }
        if (!BlNic::ConfigIP("d0", "10.0.3.9", "255.255.255.0"))
          return "a good address refused";
        if (state() != "up 10.0.3.9") return "d0 after: " + state();
        return "";
      },
      opts);
}

TEST(BlNicNetnsTest, HostIpsFromAFixtureHostsFile) {
  PrivateNetnsOptions opts;
  opts.hosts =
      "127.0.0.1 localhost\n"
      "10.1.1.1 alpha\n"
      "10.1.1.2 alpha\n";
  for (int i = 0; i < 16; ++i)
    opts.hosts += "10.2.0." + std::to_string(i + 1) + " h" +
                  std::to_string(i) + "\n";
  opts.resolv_conf = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
  RUN_IN_PRIVATE_NETNS(
      []() -> std::string {
        std::vector<std::string> ips = {"keep"};
        if (!BlNic::GetHostIps("alpha", &ips)) return "alpha not resolved";
        if (Join(ips) != "keep,10.1.1.1,10.1.1.2") return "alpha " + Join(ips);
        ips = {"keep"};
        if (BlNic::GetHostIps("unknown.invalid", &ips)) return "unknown resolved";
        if (Join(ips) != "keep") return "unknown changed the list";
        ips.clear();
        if (!BlNic::GetHostIps("192.0.2.4", &ips) || Join(ips) != "192.0.2.4")
          return "dotted address " + Join(ips);
        // Many threads at once each get their own answer.
        std::vector<std::string> got(16);
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i) {
          threads.emplace_back([i, &got]() {
            for (int k = 0; k < 50; ++k) {
              std::vector<std::string> one;
              BlNic::GetHostIps("h" + std::to_string(i), &one);
              if (one.size() != 1 ||
                  one[0] != "10.2.0." + std::to_string(i + 1)) {
                got[i] = "h" + std::to_string(i) + " gave " + Join(one);
                return;
              }
            }
          });
        }
        for (std::thread& t : threads) t.join();
        for (const std::string& g : got)
          if (!g.empty()) return g;
        return "";
      },
      opts);
}

}  // namespace
