#include "platform/host/bl_nic.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/bl_c_handles.h"
#include "platform/bl_function.h"
#include "platform/files/bl_directory.h"
#include "platform/host/bl_network_info.h"
#include "platform/log/bl_log.h"

namespace {

using bl::BlFilePtr;
using bl::BlIfAddrsPtr;

bool IsLinkLocal6(const in6_addr& a) {
  uint32_t first;
  memcpy(&first, a.s6_addr, sizeof(first));
  return (first & htonl(0xffc00000u)) == htonl(0xfe800000u);
}

std::string Ipv4Text(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {0};
  if (inet_ntop(AF_INET, &a, buf, sizeof(buf)) == nullptr) return std::string();
  return buf;
}

}  // namespace

std::string GetMacByName(const std::string& nic_name) {
  std::string out;
  const std::string cmd = "cat " + bl::BlFunction::ShellQuote(
                                       "/sys/class/net/" + nic_name + "/address");
  if (!bl::BlFunction::ExeSystem(cmd, &out)) return std::string();
  return out;
}

void GetIpAddrByName(const std::string& nic_name,
                     std::vector<std::string>* ip_list) {
  if (nic_name.empty()) {
    printf("iface can't be NULL!\n");
    return;
  }
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    perror("getifaddrs error");
    return;
  }
  BlIfAddrsPtr list(raw);
  for (ifaddrs* ifa = raw; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_name == nullptr) continue;
    if (nic_name != ifa->ifa_name) continue;
    std::string text;
    if (ifa->ifa_addr->sa_family == AF_INET) {
      text = Ipv4Text(reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr);
    } else if (ifa->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& a =
          reinterpret_cast<sockaddr_in6*>(ifa->ifa_addr)->sin6_addr;
      if (IsLinkLocal6(a)) continue;
      char buf[INET6_ADDRSTRLEN] = {0};
      if (inet_ntop(AF_INET6, &a, buf, sizeof(buf)) != nullptr) text = buf;
    }
    if (!text.empty() && ip_list != nullptr) ip_list->push_back(text);
  }
}

namespace bl {
namespace BlNic {

bool GetNicInfo(std::vector<NicInfo>* nics, const std::string& proc_net_dev) {
  BlFilePtr f(fopen(proc_net_dev.c_str(), "re"));
  if (!f) return false;
  char line[512];
  for (int i = 0; i < 2; ++i) {
    if (fgets(line, sizeof(line), f.get()) == nullptr) return true;
  }
  while (fgets(line, sizeof(line), f.get()) != nullptr) {
    char token[32] = {0};
    char name[32] = {0};
    unsigned long long recv = 0;
    unsigned long long trans = 0;
    // A name glued to its counters ("eth0:123") reads as one token; split it
    // at the colon so the counters still come out right.
    char* colon = strchr(line, ':');
    if (colon == nullptr) continue;
    if (sscanf(line, "%31[^:]", token) != 1) continue;
    if (sscanf(colon + 1, "%llu%*s%*s%*s%*s%*s%*s%*s%llu", &recv, &trans) != 2)
      continue;
    if (sscanf(token, "%31s", name) != 1) continue;
    if (bl::BlDirectory::BlDirIsExist(std::string("/sys/devices/virtual/net/") +
                                      name + "/"))
      continue;
    NicInfo nic;
    nic.name = name;
    nic.mac_address = GetMacByName(nic.name);
    GetIpAddrByName(nic.name, &nic.ip_addresses);
    nic.trans_size = trans;
    nic.recv_size = recv;
    if (nics != nullptr) nics->push_back(std::move(nic));
  }
  return true;
}

std::string GetFirstMacAddress() {
  std::vector<NicInfo> nics;
  if (!GetNicInfo(&nics)) {
    BL_TRACE("GetNicInfo failed");
    return std::string();
  }
  if (nics.empty()) {
    BL_TRACE("GetNicInfo:No Mac found");
    return std::string();
  }
  return nics.front().mac_address;
}

std::string GetLocalIp(int /*index_of_adaptor*/) {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::string();
  BlIfAddrsPtr list(raw);
  for (ifaddrs* ifa = raw; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET)
      continue;
    std::string ip =
        Ipv4Text(reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr);
    if (!ip.empty() && ip != "0.0.0.0" && ip != "127.0.0.1") return ip;
  }
  return std::string();
}

std::string GetLocalIpFromSocket(int socket_fd) {
  sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  socklen_t len = sizeof(addr);
  if (getsockname(socket_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::string();
  return Ipv4Text(addr.sin_addr);
}

bool GetHostIps(const std::string& host_name, std::vector<std::string>* ips) {
  hostent entry;
  hostent* result = nullptr;
  int herr = 0;
  std::vector<char> buf(8192);
  int rc;
  while ((rc = gethostbyname_r(host_name.c_str(), &entry, buf.data(),
                               buf.size(), &result, &herr)) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0 || result == nullptr) {
    BL_TRACE("gethostbyname failed:host_name = %s", host_name.c_str());
    return false;
  }
  if (result->h_addrtype != AF_INET) return true;
  for (char** p = result->h_addr_list; *p != nullptr; ++p) {
    in_addr a;
    memcpy(&a, *p, sizeof(a));
    std::string text = Ipv4Text(a);
    if (!text.empty() && ips != nullptr) ips->push_back(text);
  }
  return true;
}

bool ScanLocalNics(std::vector<std::string>& names,
                   const std::string& proc_net_dev) {
  names.clear();
  BlFilePtr f(fopen(proc_net_dev.c_str(), "re"));
  if (!f) return true;
  char line[512];
  int n = 0;
  while (fgets(line, sizeof(line), f.get()) != nullptr) {
    if (++n <= 3) continue;
    const char* colon = strchr(line, ':');
    if (colon == nullptr) continue;
    const char* start = line;
    while (start < colon && (*start == ' ' || *start == '\t')) ++start;
    names.emplace_back(start, colon - start);
  }
  return true;
}

bool TestConnection(const std::string& dest_ip) {
  if (dest_ip.empty()) return false;
  const std::string cmd = "ping -c 3 " + BlFunction::ShellQuote(dest_ip) +
                          " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

bool ConfigIP(const std::string& iface, const std::string& ip,
              const std::string& netmask) {
  if (iface.empty() || ip.empty() || netmask.empty()) return false;
  // ifconfig would read other texts as keywords ("down"), short forms or
  // host names.
  if (!ParseIPv4(ip, nullptr) || !ParseIPv4(netmask, nullptr)) {
    BL_TRACE("not an IPv4 address or mask: [%s] [%s]", ip.c_str(),
             netmask.c_str());
    return false;
  }
  const std::string cmd = "ifconfig " + BlFunction::ShellQuote(iface) + " " +
                          BlFunction::ShellQuote(ip) + " netmask " +
                          BlFunction::ShellQuote(netmask) + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

}  // namespace BlNic
}  // namespace bl
