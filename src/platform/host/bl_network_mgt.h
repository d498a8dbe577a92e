// Management of IPv4 alias addresses and gateway routes on a card named by
// its hardware address, a ping test, and the Red Hat style interface
// configuration files ("ifcfg-" + interface) kept in step. Addresses and
// routes are set with the kernel's interface and route ioctls; the
// configuration files are edited in place through a temporary file.
//
// Changes need the privileges the kernel asks for interface and route
// requests. The fixed paths are defaulted parameters.
//
// Thread-safety: no state and no locks. Two AddIP calls on one card at once
// may pick the same alias number, so callers serialise changes to one card.
#ifndef TREMLOW_PLATFORM_HOST_BL_NETWORK_MGT_H_
#define TREMLOW_PLATFORM_HOST_BL_NETWORK_MGT_H_

#include <string>

#include "platform/host/bl_network_info.h"

namespace bl {

extern const char kNetworkScriptsDir[];  // "/etc/sysconfig/network-scripts/"

namespace NetWorkMgt {

// Adds ip/mask as a new alias (major:N, N one above the highest alias, 0
// first) of the card whose hardware address is mac, and makes sure a route
// through gateway exists. is_update_conf is not used.
bool AddIP(const std::string& mac, const std::string& ip,
           const std::string& mask, const std::string& gateway,
           bool is_update_conf,
           const std::string& proc_net_dev = kProcNetDev,
           const std::string& proc_net_route = kProcNetRoute);
// Clears ip from the card with hardware address mac and removes it from the
// configuration files below config_dir. Fails, changing nothing, when ip is
// held by an interface whose IPv4 address it is not (an IPv6 address, a
// second address under one label). The card's other addresses of ip's
// subnet stay: a secondary ip goes alone; for a primary the kernel is let
// promote one of them (the card's promote_secondaries setting is put back
// after), and when it cannot be, the call fails, changing nothing. mask,
// gateway and is_update_conf are not used.
bool DelIP(const std::string& mac, const std::string& ip,
           const std::string& mask, const std::string& gateway,
           bool is_update_conf,
           const std::string& config_dir = kNetworkScriptsDir,
           const std::string& proc_net_dev = kProcNetDev,
           const std::string& proc_net_route = kProcNetRoute);
// TestConnection on ip.
bool CheckIP(const std::string& ip);
// Does nothing; false.
bool DelAllIPs();

}  // namespace NetWorkMgt
}  // namespace bl

// Does nothing; 0.
int DelIpAdressByReSetReg(const std::string& ip_addr,
                          const std::string& net_mask,
                          const std::string& gate_way, bool is_dhcp);
bool AddIPAddr(const std::string& ifname, const std::string& IPaddr,
               const std::string& IPmask);
// Clears the interface's IPv4 address; a missing interface counts as done.
bool DelIPAddr(const std::string& ifname);
bool IsDefaultGateWayExist(const std::string& ifname,
                           const std::string& proc_net_route =
                               bl::kProcNetRoute);
// A default route through gateway, or, when the card already has one, a
// route to the subnet of ip_addr under net_mask. A route that is there
// already counts as added.
bool AddGatewayInfo(const std::string& gateway, const std::string& ip_addr,
                    const std::string& net_mask,
                    bool is_default_gateway_exist);
bool DelGatewayInfo(const std::string& gateway);
// Appends a configuration block to config_dir + "ifcfg-" + ifname. Refuses
// values that hold a line break, do not parse as IPv4 addresses, or do not
// fit their 256-byte line.
bool AddIPInfoToFileForRH7(const std::string& ifname,
                           const std::string& IPaddr,
                           const std::string& IPmask,
                           const std::string& Gateway,
                           const std::string& config_dir =
                               bl::kNetworkScriptsDir);
// Removes ip_addr from every "ifcfg-" file below config_dir; true when the
// directory does not exist. ifname is not used.
bool DelIPInfoFromFileForRH7(const std::string& ifname,
                             const std::string& ip_addr,
                             const std::string& config_dir =
                                 bl::kNetworkScriptsDir);
bool DeleteNicIpaddrRecord(const std::string& config_dir,
                           const std::string& ip_addr);
// Removes from one file the IPADDR<n> keys whose value is the address (as
// whole fixed text, optionally quoted) and the NETMASK<n> and PREFIX<n>
// keys of the same n. A file without the address is left untouched.
bool DelFileLineByCondition(const std::string& file_path,
                            const std::string& condition);
// Removes the lines that hold condition (cut at its first line break) as
// fixed text.
bool DeleteFileLineByCondition(const std::string& file_path,
                               const std::string& condition);
// source_str up to the first delete_condition; all of it when there is none.
std::string GetFrontStrByCondition(const std::string& source_str,
                                   const std::string& delete_condition);
// True when at least one of three pings to ip is answered.
bool TestConnection(const std::string& ip);

#endif  // TREMLOW_PLATFORM_HOST_BL_NETWORK_MGT_H_
