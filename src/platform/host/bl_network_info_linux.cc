#include "platform/host/bl_network_info.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <resolv.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/bl_c_handles.h"
#include "platform/log/bl_log.h"

namespace bl {
const char kProcNetDev[] = "/proc/net/dev";
const char kProcNetRoute[] = "/proc/net/route";
}  // namespace bl

namespace {

using bl::BlFilePtr;
using bl::BlIfAddrsPtr;

// The kernel prints route addresses as the host-order hex of the
// network-order value: on a little-endian host 0101A8C0 is 192.168.1.1.
bool RouteHexToDotted(const char* field, std::string* dotted) {
  if (strlen(field) != 8) return false;
  unsigned pairs[4];
  for (int i = 0; i < 4; ++i) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = field[i * 2 + k];
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return false;
      }
      v = v * 16 + d;
    }
    pairs[i] = v;
  }
  char buf[16];
  snprintf(buf, sizeof(buf), "%u.%u.%u.%u", pairs[3], pairs[2], pairs[1],
           pairs[0]);
  *dotted = buf;
  return true;
}

// Cuts an alias name (eth0:1) to its card name.
std::string CardOf(const std::string& ifname) {
  return ifname.substr(0, ifname.find(':'));
}

}  // namespace

bool ParseIPv4(const std::string& text, uint32_t* addr) {
  in_addr a;
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  if (addr != nullptr) *addr = a.s_addr;
  return true;
}

bool GetMacAddr(const std::string& ifname, std::string& macaddr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    BL_TRACE("socket error! errno = %d\n", errno);
    return false;
  }
  ifreq req;
  memset(&req, 0, sizeof(req));
  strncpy(req.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFHWADDR, &req) != 0) {
    BL_TRACE("ioctl SIOCGIFHWADDR error! errno = %d\n", errno);
    close(fd);
    return false;
  }
  const unsigned char* hw =
      reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
  char buf[32];
  snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x", hw[0], hw[1],
           hw[2], hw[3], hw[4], hw[5]);
  macaddr = buf;
  close(fd);
  return true;
}

bool GetAllNic(std::vector<bl::BlNicInfo>& list,
               const std::string& proc_net_dev) {
  BlFilePtr f(fopen(proc_net_dev.c_str(), "re"));
  if (!f) return false;
  char line[256];
  for (int i = 0; i < 2; ++i) {
    if (fgets(line, sizeof(line), f.get()) == nullptr) return true;
  }
  while (fgets(line, sizeof(line), f.get()) != nullptr) {
    const char* colon = strchr(line, ':');
    if (colon == nullptr) continue;
    const char* start = line;
    while (start < colon && (*start == ' ' || *start == '\t')) ++start;
    bl::BlNicInfo nic;
    nic.name.assign(start, colon - start);
    nic.regname = "null";
    if (!GetMacAddr(nic.name, nic.macaddr)) return false;
    list.push_back(std::move(nic));
  }
  return true;
}

bool GetIPInfo(std::vector<bl::IPInfo>& list) {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    BL_TRACE("getifaddrs error! errno = %d\n", errno);
    return false;
  }
  BlIfAddrsPtr owner(raw);
  for (ifaddrs* ifa = raw; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_name == nullptr) continue;
    const int family = ifa->ifa_addr->sa_family;
    char ip[INET6_ADDRSTRLEN] = {0};
    char mask[INET6_ADDRSTRLEN] = {0};
    if (family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr,
                ip, INET_ADDRSTRLEN);
      if (ifa->ifa_netmask != nullptr)
        inet_ntop(AF_INET,
                  &reinterpret_cast<sockaddr_in*>(ifa->ifa_netmask)->sin_addr,
                  mask, INET_ADDRSTRLEN);
    } else if (family == AF_INET6) {
      inet_ntop(AF_INET6,
                &reinterpret_cast<sockaddr_in6*>(ifa->ifa_addr)->sin6_addr, ip,
                INET6_ADDRSTRLEN);
      if (ifa->ifa_netmask != nullptr)
        inet_ntop(
            AF_INET6,
            &reinterpret_cast<sockaddr_in6*>(ifa->ifa_netmask)->sin6_addr,
            mask, INET6_ADDRSTRLEN);
    } else {
      continue;
    }
    if (ip[0] == '\0') continue;
    bl::IPInfo info;
    info.ifname = ifa->ifa_name;
    info.ip = ip;
    info.mask = mask;
    list.push_back(std::move(info));
  }
  return true;
}

bool GetGateway(std::vector<bl::GatewayInfo>& list,
                const std::string& proc_net_route) {
  BlFilePtr f(fopen(proc_net_route.c_str(), "re"));
  if (!f) {
    BL_TRACE("errno = %d\n", errno);
    return false;
  }
  char line[256];
  if (fgets(line, sizeof(line), f.get()) == nullptr) return true;
  while (fgets(line, sizeof(line), f.get()) != nullptr) {
    char ifname[64] = {0};
    char dest[64] = {0};
    char gateway[64] = {0};
    if (sscanf(line, "%63s %63s %63s", ifname, dest, gateway) != 3) continue;
    if (strncmp(gateway, "00000000", 8) == 0) continue;
    bl::GatewayInfo info;
    if (!RouteHexToDotted(gateway, &info.gateway) ||
        !RouteHexToDotted(dest, &info.dest_sub_net))
      continue;
    info.ifname = ifname;
    list.push_back(std::move(info));
  }
  return true;
}

bool GetNSInfo() {
  struct __res_state state;
  memset(&state, 0, sizeof(state));
  if (res_ninit(&state) != 0) {
    BL_TRACE("res_init failed! errno = %d\n", errno);
    return false;
  }
  for (int i = 0; i < state.nscount && i < MAXNS; ++i) {
    char buf[INET_ADDRSTRLEN] = {0};
    if (state.nsaddr_list[i].sin_family != AF_INET) continue;
    inet_ntop(AF_INET, &state.nsaddr_list[i].sin_addr, buf, sizeof(buf));
    BL_TRACE("Name Server:  %s\n", buf);
  }
  res_nclose(&state);
  return true;
}

namespace bl {
namespace NetWorkMgt {

bool ScanAllNetWorkInfo(std::vector<BlNicInfo>& list,
                        const std::string& proc_net_dev,
                        const std::string& proc_net_route) {
  const size_t first = list.size();
  std::vector<IPInfo> addresses;
  if (!GetAllNic(list, proc_net_dev) || !GetIPInfo(addresses)) return false;
  for (const IPInfo& a : addresses) {
    const std::string card = CardOf(a.ifname);
    for (size_t i = first; i < list.size(); ++i) {
      if (list[i].name == card) {
        list[i].ipinfo_list.push_back(a);
        break;
      }
    }
  }
  std::vector<GatewayInfo> gateways;
  if (!GetGateway(gateways, proc_net_route)) return false;
  for (const GatewayInfo& g : gateways) {
    for (size_t i = first; i < list.size(); ++i) {
      if (list[i].name == g.ifname) {
        list[i].gateway_list.push_back(g);
        break;
      }
    }
  }
  // A card without a route of its own takes the gateways that lie in the
  // subnets of its IPv4 addresses, one per address.
  for (size_t i = first; i < list.size(); ++i) {
    BlNicInfo& nic = list[i];
    if (!nic.gateway_list.empty()) continue;
    for (const IPInfo& a : nic.ipinfo_list) {
      uint32_t ip, mask;
      if (!ParseIPv4(a.ip, &ip) || !ParseIPv4(a.mask, &mask)) continue;
      for (const GatewayInfo& g : gateways) {
        uint32_t gw;
        if (!ParseIPv4(g.gateway, &gw)) continue;
        if ((ip & mask) == (gw & mask)) {
          nic.gateway_list.push_back(g);
          break;
        }
      }
    }
  }
  return true;
}

}  // namespace NetWorkMgt
}  // namespace bl

bool GetAdapterMajorNameByMac(const std::string& macaddr,
                              std::string& majorname,
                              const std::string& proc_net_dev,
                              const std::string& proc_net_route) {
  std::vector<bl::BlNicInfo> list;
  if (!bl::NetWorkMgt::ScanAllNetWorkInfo(list, proc_net_dev, proc_net_route))
    return false;
  for (const bl::BlNicInfo& nic : list) {
    if (nic.macaddr == macaddr) {
      majorname = nic.name;
      return true;
    }
  }
  return false;
}

int GetAdapterSubNameByMacAndIp(const std::string& macaddr,
                                const std::string& ip, std::string& subname,
                                const std::string& proc_net_dev,
                                const std::string& proc_net_route) {
  std::vector<bl::BlNicInfo> list;
  if (!bl::NetWorkMgt::ScanAllNetWorkInfo(list, proc_net_dev, proc_net_route))
    return -1;
  int found = 0;
  for (const bl::BlNicInfo& nic : list) {
    if (nic.macaddr != macaddr) continue;
    for (const bl::IPInfo& a : nic.ipinfo_list) {
      if (a.ip == ip) {
        subname = a.ifname;
        found = 1;
      }
    }
  }
  return found;
}
