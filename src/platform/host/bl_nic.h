// Quick facts about the host's network cards: per-card name, hardware
// address, addresses and byte counters, the first usable IPv4 address, the
// local address of a socket, the IPv4 addresses of a host name, and two
// shell actions (a ping test and setting an address with ifconfig).
//
// Thread-safety: no state; each call reads the system afresh, so any thread
// may call at once (GetHostIps uses the reentrant resolver call).
#ifndef TREMLOW_PLATFORM_HOST_BL_NIC_H_
#define TREMLOW_PLATFORM_HOST_BL_NIC_H_

#include <cstdint>
#include <string>
#include <vector>

namespace bl {

// One physical network card.
struct NicInfo {
  std::string name;
  // The card's hardware-address file as printed, trailing newline included.
  std::string mac_address;
  // IPv4 addresses and IPv6 addresses other than link-local ones.
  std::vector<std::string> ip_addresses;
  uint64_t trans_size = 0;  // bytes transmitted since the card came up
  uint64_t recv_size = 0;   // bytes received since the card came up
};

namespace BlNic {

// Appends one record per physical card of "/proc/net/dev" (cards with a
// directory under "/sys/devices/virtual/net/" are skipped). False only when
// the counters file cannot be opened.
bool GetNicInfo(std::vector<NicInfo>* nics,
                const std::string& proc_net_dev = "/proc/net/dev");
// mac_address of the first card GetNicInfo reports; empty when none.
std::string GetFirstMacAddress();
// First IPv4 address of any interface that is neither "0.0.0.0" nor
// "127.0.0.1"; empty when none. The argument is not used.
std::string GetLocalIp(int index_of_adaptor);
// Dotted IPv4 address the socket is bound to; empty when getsockname fails.
std::string GetLocalIpFromSocket(int socket_fd);
// Appends every IPv4 address of host_name in the resolver's order; false,
// with nothing appended, when the name does not resolve.
bool GetHostIps(const std::string& host_name, std::vector<std::string>* ips);
// Card names of "/proc/net/dev" after the first card listed (normally the
// loopback card). Always true; an unreadable file leaves names empty.
bool ScanLocalNics(std::vector<std::string>& names,
                   const std::string& proc_net_dev = "/proc/net/dev");
// True when three pings to dest_ip are answered; empty dest_ip gives false.
bool TestConnection(const std::string& dest_ip);
// Sets iface's address and netmask with ifconfig (not persisted); any empty
// argument, or an ip or netmask that is not a dotted IPv4 address, gives
// false without running anything.
bool ConfigIP(const std::string& iface, const std::string& ip,
              const std::string& netmask);

}  // namespace BlNic
}  // namespace bl

// Helpers of GetNicInfo.
// The card's sysfs hardware-address file as printed; empty when no output.
std::string GetMacByName(const std::string& nic_name);
// Appends the card's IPv4 addresses and non-link-local IPv6 addresses, in
// getifaddrs order; an alias such as eth0:1 is a different name.
void GetIpAddrByName(const std::string& nic_name,
                     std::vector<std::string>* ip_list);

#endif  // TREMLOW_PLATFORM_HOST_BL_NIC_H_
