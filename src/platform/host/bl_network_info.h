// The host's network inventory: cards with their hardware addresses, IPv4
// and IPv6 addresses (aliases folded into their card) and the gateways that
// serve them, read from "/proc/net/dev", the hardware-address ioctl,
// getifaddrs and "/proc/net/route".
//
// The fixed paths are defaulted parameters so tests can point them
// elsewhere.
//
// Thread-safety: no state and no locks; every call reads the system afresh
// and writes only into the caller's lists.
#ifndef TREMLOW_PLATFORM_HOST_BL_NETWORK_INFO_H_
#define TREMLOW_PLATFORM_HOST_BL_NETWORK_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

namespace bl {

// One address of one interface.
struct IPInfo {
  std::string ifname;  // as the system reports it, alias included (eth0:1)
  std::string ip;      // dotted decimal or the standard IPv6 text
  std::string mask;    // in the same form; empty when the entry has none
};

// One route with a gateway.
struct GatewayInfo {
  std::string ifname;
  std::string gateway;       // dotted decimal
  std::string dest_sub_net;  // dotted decimal, 0.0.0.0 for a default route
};

// One network card with its addresses (aliases folded in) and gateways.
struct BlNicInfo {
  std::string name;
  std::string macaddr;  // "xx:xx:xx:xx:xx:xx", lower case
  uint64_t index = 0;   // not filled by the inventory
  std::string regname;  // "null"
  std::vector<IPInfo> ipinfo_list;
  std::vector<GatewayInfo> gateway_list;
};

extern const char kProcNetDev[];    // "/proc/net/dev"
extern const char kProcNetRoute[];  // "/proc/net/route"

namespace NetWorkMgt {

// Appends one record per card of the counters file, each with its
// addresses and gateways. False on the first source that cannot be read;
// the cards appended so far stay.
bool ScanAllNetWorkInfo(std::vector<BlNicInfo>& list,
                        const std::string& proc_net_dev = kProcNetDev,
                        const std::string& proc_net_route = kProcNetRoute);

}  // namespace NetWorkMgt
}  // namespace bl

// One record per card of the counters file with name, hardware address and
// regname; false when the file cannot be read or a hardware address cannot.
bool GetAllNic(std::vector<bl::BlNicInfo>& list,
               const std::string& proc_net_dev = bl::kProcNetDev);
bool GetMacAddr(const std::string& ifname, std::string& macaddr);
// One record per IPv4 or IPv6 address of any interface.
bool GetIPInfo(std::vector<bl::IPInfo>& list);
// One record per route with a gateway; a route whose gateway or destination
// field is not eight hex digits is skipped.
bool GetGateway(std::vector<bl::GatewayInfo>& list,
                const std::string& proc_net_route = bl::kProcNetRoute);
// Dotted IPv4 text to a network-order address; false for any other text
// (never the all-ones value inet_addr gives for bad input).
bool ParseIPv4(const std::string& text, uint32_t* addr);
// Writes each name server of the resolver's configuration to the log.
bool GetNSInfo();
// Name of the first card whose hardware address is macaddr (exact text).
bool GetAdapterMajorNameByMac(const std::string& macaddr,
                              std::string& majorname,
                              const std::string& proc_net_dev = bl::kProcNetDev,
                              const std::string& proc_net_route =
                                  bl::kProcNetRoute);
// 1 with subname set to the interface holding ip on the card (the last
// match wins), 0 when none does (subname untouched), -1 when the inventory
// fails.
int GetAdapterSubNameByMacAndIp(const std::string& macaddr,
                                const std::string& ip, std::string& subname,
                                const std::string& proc_net_dev =
                                    bl::kProcNetDev,
                                const std::string& proc_net_route =
                                    bl::kProcNetRoute);

#endif  // TREMLOW_PLATFORM_HOST_BL_NETWORK_INFO_H_
