#include "platform/host/bl_network_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/private_netns.h"
#include "support/test_temp_dir.h"

namespace {

using bl::BlNicInfo;
using bl::GatewayInfo;
using bl::IPInfo;

bool Sh(const std::string& cmd) {
  return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Gateways(const BlNicInfo& nic) {
  std::string out;
  for (const GatewayInfo& g : nic.gateway_list)
    out += (out.empty() ? "" : ",") + g.ifname + ">" + g.gateway + "/" +
           g.dest_sub_net;
  return out;
}

std::string Addresses(const BlNicInfo& nic) {
  std::string out;
  for (const IPInfo& a : nic.ipinfo_list)
    out += (out.empty() ? "" : ",") + a.ifname + "=" + a.ip + "/" + a.mask;
  return out;
}

const BlNicInfo* Find(const std::vector<BlNicInfo>& list,
                      const std::string& name) {
  for (const BlNicInfo& n : list)
    if (n.name == name) return &n;
  return nullptr;
}

TEST(BlNetworkInfoTest, RouteFieldsAreReadWithBoundsAndCheckedAsHex) {
  TestTempDir dir("bl_netinfo_test");
  const std::string route = dir.path() + "/route";
  std::ofstream(route)
      << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n"
         "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\n"
         "eth1\t000010AC\t01000A0A\t0003\t0\t0\t0\t0000FFFF\n"
         // Not eight hex digits: skipped, never read past.
         "eth2\t00000000\t0101A8C\t0003\n"
         "eth2\t00000000\t0101A8C0F\t0003\n"
         "eth2\t0000000G\t0101A8C0\t0003\n"
         "eth2\t00000000\t" << std::string(300, 'A') << "\t0003\n"
      << "eth2\t00000000\n";
  std::vector<GatewayInfo> list;
  ASSERT_TRUE(GetGateway(list, route));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ifname, "eth0");
  EXPECT_EQ(list[0].gateway, "192.168.1.1");
  EXPECT_EQ(list[0].dest_sub_net, "0.0.0.0");
  EXPECT_EQ(list[1].ifname, "eth1");
  EXPECT_EQ(list[1].gateway, "10.10.0.1");
  EXPECT_EQ(list[1].dest_sub_net, "172.16.0.0");

  std::vector<GatewayInfo> none;
  EXPECT_FALSE(GetGateway(none, dir.path() + "/missing"));
  std::vector<BlNicInfo> cards;
  EXPECT_FALSE(GetAllNic(cards, dir.path() + "/missing"));
  EXPECT_FALSE(bl::NetWorkMgt::ScanAllNetWorkInfo(cards,
                                                  dir.path() + "/missing"));
}

TEST(BlNetworkInfoTest, ParseIPv4RefusesWhatInetAddrWouldTakeAsAllOnes) {
  uint32_t a = 7;
  EXPECT_TRUE(ParseIPv4("255.255.255.255", &a));
  EXPECT_EQ(a, 0xffffffffu);
  for (const char* bad : {"", "300.1.1.1", "1.2.3", "::1", "1.2.3.4 ", "x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseIPv4(bad, &a));
  }
}

// veth pairs with known hardware addresses stand in for cards: v0 holds an
// address, a labelled alias and the default route; v1 has no route of its
// own and takes a gateway of its subnet; v2 has no address at all.
TEST(BlNetworkInfoNetnsTest, InventoryFoldsAliasesAndGateways) {
  PrivateNetnsOptions opts;
  opts.resolv_conf = "nameserver 127.0.0.1\nnameserver 127.0.0.2\n";
  RUN_IN_PRIVATE_NETNS(
      []() -> std::string {
        if (!Sh("ip link add v0 address 02:00:00:00:00:01 type veth peer name "
                "p0 address 02:00:00:00:00:0a") ||
            !Sh("ip link add v1 address 02:00:00:00:00:02 type veth peer name "
                "p1 address 02:00:00:00:00:0b") ||
            !Sh("ip link add v2 address 02:00:00:00:00:03 type veth peer name "
                "p2 address 02:00:00:00:00:0c") ||
            !Sh("ip link set v0 up") || !Sh("ip link set p0 up") ||
            !Sh("ip link set v1 up") || !Sh("ip link set p1 up") ||
            !Sh("ip addr add 192.168.1.10/24 dev v0") ||
            !Sh("ip addr add 192.168.1.11/24 dev v0 label v0:1") ||
            !Sh("ip route add default via 192.168.1.1 dev v0") ||
            !Sh("ip addr add 10.0.0.5/8 dev v1") ||
            !Sh("ip -6 addr add 2001:db8::5/64 dev v1 nodad") ||
            // Gateways of v1's subnet on routes that name v0.
            !Sh("ip route add 172.20.0.0/16 via 10.0.0.1 dev v0 onlink") ||
            !Sh("ip route add 172.21.0.0/16 via 10.0.0.2 dev v0 onlink"))
          return "cannot set up the cards";
        std::vector<BlNicInfo> list(1);  // appended to, not cleared
        if (!bl::NetWorkMgt::ScanAllNetWorkInfo(list)) return "scan failed";
        if (list[0].name != "") return "the list was cleared";
        const BlNicInfo* lo = Find(list, "lo");
        const BlNicInfo* v0 = Find(list, "v0");
        const BlNicInfo* v1 = Find(list, "v1");
        const BlNicInfo* v2 = Find(list, "v2");
        if (!lo || !v0 || !v1 || !v2 || !Find(list, "p0"))
          return "cards missing";
        if (Find(list, "v0:1")) return "an alias listed as a card";
        if (lo->macaddr != "00:00:00:00:00:00") return "lo mac " + lo->macaddr;
        if (v0->macaddr != "02:00:00:00:00:01") return "v0 mac " + v0->macaddr;
        if (v0->regname != "null" || v0->index != 0) return "v0 regname";
        if (!lo->gateway_list.empty()) return "lo gateways " + Gateways(*lo);
        // v0's IPv6 link-local address comes last (it appears on link up).
        std::string a0 = Addresses(*v0);
        if (a0.rfind("v0=192.168.1.10/255.255.255.0,"
                     "v0:1=192.168.1.11/255.255.255.0,v0=fe80::",
                     0) != 0)
          return "v0 addresses " + a0;
        if (Gateways(*v0) !=
            "v0>192.168.1.1/0.0.0.0,v0>10.0.0.1/172.20.0.0,"
            "v0>10.0.0.2/172.21.0.0")
          return "v0 gateways " + Gateways(*v0);
        // One gateway per IPv4 address, the first that lies in its subnet;
        // the IPv6 address attracts none.
        if (Gateways(*v1) != "v0>10.0.0.1/172.20.0.0")
          return "v1 gateways " + Gateways(*v1);
        bool has6 = false;
        for (const IPInfo& a : v1->ipinfo_list)
          if (a.ip == "2001:db8::5" && a.mask == "ffff:ffff:ffff:ffff::")
            has6 = true;
        if (!has6) return "v1 addresses " + Addresses(*v1);
        if (!v2->ipinfo_list.empty() || !v2->gateway_list.empty())
          return "v2 without configuration: " + Addresses(*v2);

        std::string name = "keep";
        if (!GetAdapterMajorNameByMac("02:00:00:00:00:02", name) ||
            name != "v1")
          return "major name " + name;
        name = "keep";
        if (GetAdapterMajorNameByMac("02:00:00:00:00:0B", name) ||
            name != "keep")
          return "upper-case mac matched";
        std::string sub = "keep";
        if (GetAdapterSubNameByMacAndIp("02:00:00:00:00:01", "192.168.1.11",
                                        sub) != 1 ||
            sub != "v0:1")
          return "sub name " + sub;
        sub = "keep";
        if (GetAdapterSubNameByMacAndIp("02:00:00:00:00:01", "10.0.0.5",
                                        sub) != 0 ||
            sub != "keep")
          return "address of another card matched";
        if (GetAdapterSubNameByMacAndIp("02:00:00:00:00:01", "1.1.1.1", sub,
                                        "/nonexistent") != -1)
          return "failing inventory";
        if (!GetNSInfo()) return "GetNSInfo";
        return "";
      },
      opts);
}

}  // namespace
