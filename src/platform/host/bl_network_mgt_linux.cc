#include "platform/host/bl_network_mgt.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/bl_c_handles.h"
#include "platform/bl_function.h"
#include "platform/log/bl_log.h"

namespace {

// The socket that carries interface and route requests (IPv4 stream), or
// address listings (route netlink).
class RequestSocket {
 public:
  RequestSocket() : RequestSocket(AF_INET, SOCK_STREAM, 0) {}
  RequestSocket(int domain, int type, int protocol)
      : _fd(socket(domain, type | SOCK_CLOEXEC, protocol)) {
    if (_fd < 0) BL_TRACE("socket error! errno = %d\n", errno);
  }
  ~RequestSocket() {
    if (_fd >= 0) close(_fd);
  }
  RequestSocket(const RequestSocket&) = delete;
  RequestSocket& operator=(const RequestSocket&) = delete;

  bool ok() const { return _fd >= 0; }
  int fd() const { return _fd; }

 private:
  int _fd;
};

void SetIPv4(sockaddr* sa, uint32_t addr) {
  sockaddr_in* in = reinterpret_cast<sockaddr_in*>(sa);
  memset(in, 0, sizeof(*in));
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = addr;
}

void FillName(ifreq* req, const std::string& ifname) {
  memset(req, 0, sizeof(*req));
  // Names are cut to what the kernel takes.
  strncpy(req->ifr_name, ifname.c_str(), IFNAMSIZ - 1);
}

// The IPv4 address the kernel reports for the interface (label); false when
// it has none.
bool InterfaceIPv4(const std::string& ifname, uint32_t* addr) {
  RequestSocket s;
  if (!s.ok()) return false;
  ifreq req;
  FillName(&req, ifname);
  if (ioctl(s.fd(), SIOCGIFADDR, &req) != 0) return false;
  *addr = reinterpret_cast<sockaddr_in*>(&req.ifr_addr)->sin_addr.s_addr;
  return true;
}

std::string Dotted(uint32_t addr) {
  char buf[INET_ADDRSTRLEN] = {0};
  in_addr a;
  a.s_addr = addr;
  inet_ntop(AF_INET, &a, buf, sizeof(buf));
  return buf;
}

// The alias number after ":" as a whole unsigned number.
bool AliasNumber(const std::string& text, unsigned* number) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = strtoul(text.c_str(), &end, 10);
  if (errno != 0 || v > 0xffffu) return false;
  *number = static_cast<unsigned>(v);
  return true;
}

// Lets the kernel promote another address of the subnet when one card's
// primary address is cleared, instead of dropping them all, for as long as
// it lives; the card's own setting is put back afterwards.
class SecondaryPromotion {
 public:
  explicit SecondaryPromotion(const std::string& card)
      : _path("/proc/sys/net/ipv4/conf/" + card + "/promote_secondaries") {
    int value = 0;
    if (!Read(&value)) return;
    if (value != 0) {
      _ok = true;
      return;
    }
    _ok = _restore = Write(1);
  }
  ~SecondaryPromotion() {
    if (_restore && !Write(0))
      BL_TRACE("cannot put back %s, errno = %d", _path.c_str(), errno);
  }
  SecondaryPromotion(const SecondaryPromotion&) = delete;
  SecondaryPromotion& operator=(const SecondaryPromotion&) = delete;

  bool ok() const { return _ok; }

 private:
  bool Read(int* value) const {
    bl::BlFilePtr f(fopen(_path.c_str(), "re"));
    return f && fscanf(f.get(), "%d", value) == 1;
  }
  bool Write(int value) const {
    FILE* f = fopen(_path.c_str(), "we");
    if (f == nullptr) return false;
    const bool ok = fprintf(f, "%d\n", value) > 0;
    return fclose(f) == 0 && ok;
  }

  const std::string _path;
  bool _ok = false;
  bool _restore = false;
};

// True when the card holds another IPv4 address of the subnet and mask of
// addr (held by ifname): one the kernel would drop with addr if addr is the
// card's primary. True as well when that cannot be told.
bool HasSubnetPeers(const std::string& card, const std::string& ifname,
                    uint32_t addr) {
  std::vector<bl::IPInfo> list;
  if (!GetIPInfo(list)) return true;
  uint32_t mask = 0;
  bool found = false;
  for (const bl::IPInfo& a : list) {
    uint32_t ip;
    if (a.ifname == ifname && ParseIPv4(a.ip, &ip) && ip == addr &&
        ParseIPv4(a.mask, &mask)) {
      found = true;
      break;
    }
  }
  if (!found) return true;
  for (const bl::IPInfo& a : list) {
    uint32_t ip, m;
    if (a.ifname.substr(0, a.ifname.find(':')) != card ||
        !ParseIPv4(a.ip, &ip) || ip == addr || !ParseIPv4(a.mask, &m))
      continue;
    if (m == mask && (ip & m) == (addr & mask)) return true;
  }
  return false;
}

// One IPv4 address as route netlink reports it.
struct AddressRecord {
  std::string label;
  bool has_local = false;
  uint32_t local = 0;
  bool secondary = false;
};

// Reads an address message of card index into *r; false for any other.
bool ReadAddressRecord(const nlmsghdr* nh, unsigned index, AddressRecord* r) {
  const ifaddrmsg* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(nh));
  if (ifa->ifa_family != AF_INET || ifa->ifa_index != index) return false;
  r->secondary = (ifa->ifa_flags & IFA_F_SECONDARY) != 0;
  int len = static_cast<int>(IFA_PAYLOAD(nh));
  for (const rtattr* a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    const char* data = static_cast<const char*>(RTA_DATA(a));
    if (a->rta_type == IFA_LABEL) {
      r->label.assign(data, strnlen(data, RTA_PAYLOAD(a)));
    } else if (a->rta_type == IFA_LOCAL && RTA_PAYLOAD(a) == sizeof(r->local)) {
      memcpy(&r->local, data, sizeof(r->local));
      r->has_local = true;
    }
  }
  return true;
}

// True when the IPv4 address the kernel holds under ifname (the one that
// clearing ifname removes) is addr and a secondary one, which goes alone.
// False when that cannot be told.
bool IsSecondaryAddress(const std::string& ifname, uint32_t addr) {
  const unsigned index =
      if_nametoindex(ifname.substr(0, ifname.find(':')).c_str());
  if (index == 0) return false;
  RequestSocket s(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
  if (!s.ok()) return false;
  struct {
    nlmsghdr nh;
    ifaddrmsg ifa;
  } req;
  memset(&req, 0, sizeof(req));
  req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  req.nh.nlmsg_type = RTM_GETADDR;
  req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.nh.nlmsg_seq = 1;
  req.ifa.ifa_family = AF_INET;
  if (send(s.fd(), &req, req.nh.nlmsg_len, 0) < 0) return false;
  std::vector<uint32_t> buf(8192);  // aligned for the message headers
  for (;;) {
    const ssize_t n = recv(s.fd(), buf.data(), buf.size() * sizeof(buf[0]), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const char* at = reinterpret_cast<const char*>(buf.data());
    size_t left = static_cast<size_t>(n);
    while (left >= sizeof(nlmsghdr)) {
      const nlmsghdr* nh = reinterpret_cast<const nlmsghdr*>(at);
      // The end of the listing, an error or an interrupted listing: not
      // known to be a secondary.
      if (nh->nlmsg_type != RTM_NEWADDR ||
          (nh->nlmsg_flags & NLM_F_DUMP_INTR) != 0 ||
          nh->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)) ||
          nh->nlmsg_len > left)
        return false;
      // The label's first address decides, in the kernel's own order.
      AddressRecord r;
      if (ReadAddressRecord(nh, index, &r) && r.label == ifname)
        return r.has_local && r.local == addr && r.secondary;
      const size_t step = std::min<size_t>(left, NLMSG_ALIGN(nh->nlmsg_len));
      at += step;
      left -= step;
    }
  }
}

}  // namespace

bool AddIPAddr(const std::string& ifname, const std::string& IPaddr,
               const std::string& IPmask) {
  RequestSocket s;
  if (!s.ok()) return false;
  uint32_t addr, mask;
  if (!ParseIPv4(IPaddr, &addr)) {
    BL_TRACE("inet_aton error! errno = %d\n", EINVAL);
    return false;
  }
  // Both texts are checked before the first change.
  if (!ParseIPv4(IPmask, &mask)) {
    BL_TRACE("inet_pton error! errno = %d\n", EINVAL);
    return false;
  }
  ifreq req;
  FillName(&req, ifname);
  SetIPv4(&req.ifr_addr, addr);
  if (ioctl(s.fd(), SIOCSIFADDR, &req) != 0) {
    if (errno != EEXIST) {
      BL_TRACE("ioctl SIOCSIFADDR error! errno = %d\n", errno);
      return false;
    }
    BL_TRACE(
        "ioctl SIOCSIFADDR Warning! errno = %d\n , the ip address is already "
        "exist",
        errno);
  }
  SetIPv4(&req.ifr_netmask, mask);
  if (ioctl(s.fd(), SIOCSIFNETMASK, &req) != 0) {
    if (errno != EADDRNOTAVAIL) {
      BL_TRACE("ioctl SIOCSIFNETMASK error! errno = %d\n", errno);
      return false;
    }
    BL_TRACE(
        "ioctl SIOCSIFNETMASK Warning! errno = %d\n , the ip netmask is "
        "already exist",
        errno);
  }
  return true;
}

bool DelIPAddr(const std::string& ifname) {
  RequestSocket s;
  if (!s.ok()) return false;
  ifreq req;
  FillName(&req, ifname);
  SetIPv4(&req.ifr_addr, 0);
  if (ioctl(s.fd(), SIOCSIFADDR, &req) != 0) {
    if (errno == ENODEV) {
      BL_TRACE(
          "ioctl SIOCSIFADDR Warning! errno = %d ,the ip address is not "
          "exist\n ",
          errno);
      return true;
    }
    BL_TRACE("ioctl SIOCSIFADDR error! errno = %d\n", errno);
    return false;
  }
  return true;
}

bool IsDefaultGateWayExist(const std::string& ifname,
                           const std::string& proc_net_route) {
  std::vector<bl::GatewayInfo> list;
  if (!GetGateway(list, proc_net_route)) {
    BL_TRACE("get gate way info failed");
    return false;
  }
  for (const bl::GatewayInfo& g : list)
    if (g.ifname == ifname && g.dest_sub_net == "0.0.0.0") return true;
  return false;
}

bool AddGatewayInfo(const std::string& gateway, const std::string& ip_addr,
                    const std::string& net_mask,
                    bool is_default_gateway_exist) {
  RequestSocket s;
  if (!s.ok()) return false;
  uint32_t gw, dest = 0, mask = 0;
  if (!ParseIPv4(gateway, &gw)) {
    BL_TRACE("inet_aton error! errno = %d\n", EINVAL);
    return false;
  }
  if (is_default_gateway_exist) {
    // The card has a default route already: the gateway serves the new
    // address's subnet only.
    uint32_t ip;
    if (!ParseIPv4(ip_addr, &ip) || !ParseIPv4(net_mask, &mask)) {
      BL_TRACE("inet_aton error! errno = %d\n", EINVAL);
      return false;
    }
    dest = ip & mask;
  }
  rtentry rt;
  memset(&rt, 0, sizeof(rt));
  SetIPv4(&rt.rt_gateway, gw);
  SetIPv4(&rt.rt_dst, dest);
  SetIPv4(&rt.rt_genmask, mask);
  rt.rt_flags = RTF_UP | RTF_GATEWAY;
  rt.rt_metric = 100;
  if (ioctl(s.fd(), SIOCADDRT, &rt) != 0) {
    const int err = errno;
    BL_TRACE("ioctl SIOCADDRT error! errno = %d\n", err);
    BL_TRACE("gatewey[%s],dest net[%s]", gateway.c_str(), Dotted(dest).c_str());
    return err == ESRCH || err == EEXIST;
  }
  return true;
}

bool DelGatewayInfo(const std::string& gateway) {
  RequestSocket s;
  if (!s.ok()) return false;
  uint32_t gw;
  if (!ParseIPv4(gateway, &gw)) {
    BL_TRACE("inet_aton error! errno = %d\n", EINVAL);
    return false;
  }
  rtentry rt;
  memset(&rt, 0, sizeof(rt));
  SetIPv4(&rt.rt_gateway, gw);
  SetIPv4(&rt.rt_dst, 0);
  SetIPv4(&rt.rt_genmask, 0);
  rt.rt_flags = RTF_GATEWAY;
  if (ioctl(s.fd(), SIOCDELRT, &rt) != 0) {
    BL_TRACE("ioctl SIOCDELRT error! errno = %d\n", errno);
    return false;
  }
  return true;
}

int DelIpAdressByReSetReg(const std::string& /*ip_addr*/,
                          const std::string& /*net_mask*/,
                          const std::string& /*gate_way*/, bool /*is_dhcp*/) {
  return 0;
}

bool TestConnection(const std::string& ip) {
  // A leading "-" would be read as an option of ping.
  if (ip.empty() || ip[0] == '-') return false;
  std::vector<std::string> lines;
  if (bl::BlFunction::ExeSystem2("ping -c 3 " + bl::BlFunction::ShellQuote(ip),
                                 lines) == -1)
    return false;
  for (const std::string& l : lines) {
    if (l.find("icmp_seq") != std::string::npos &&
        l.find("ttl") != std::string::npos &&
        l.find("time") != std::string::npos)
      return true;
  }
  return false;
}

namespace bl {
namespace NetWorkMgt {

bool AddIP(const std::string& mac, const std::string& ip,
           const std::string& mask, const std::string& gateway,
           bool /*is_update_conf*/, const std::string& proc_net_dev,
           const std::string& proc_net_route) {
  std::string major;
  std::vector<BlNicInfo> list;
  if (!GetAdapterMajorNameByMac(mac, major, proc_net_dev, proc_net_route) ||
      !ScanAllNetWorkInfo(list, proc_net_dev, proc_net_route))
    return false;
  bool any = false;
  unsigned highest = 0;
  for (const BlNicInfo& nic : list) {
    if (nic.name != major) continue;
    for (const IPInfo& a : nic.ipinfo_list) {
      const size_t colon = a.ifname.find(':');
      if (colon == std::string::npos) continue;
      unsigned n;
      if (!AliasNumber(a.ifname.substr(colon + 1), &n)) {
        BL_TRACE("alias [%s] has no number", a.ifname.c_str());
        return false;
      }
      if (!any || n > highest) highest = n;
      any = true;
    }
  }
  const std::string alias =
      major + ":" + std::to_string(any ? highest + 1 : 0);
  if (!AddIPAddr(alias, ip, mask)) return false;
  for (const BlNicInfo& nic : list) {
    if (nic.macaddr != mac) continue;
    for (const GatewayInfo& g : nic.gateway_list) {
      if (g.gateway == gateway) {
        BL_TRACE("the gateway[%s] in nic[%s] is exist", gateway.c_str(),
                 major.c_str());
        return true;
      }
    }
  }
  AddGatewayInfo(gateway, ip, mask,
                 IsDefaultGateWayExist(major, proc_net_route));
  return true;
}

bool DelIP(const std::string& mac, const std::string& ip,
           const std::string& /*mask*/, const std::string& /*gateway*/,
           bool /*is_update_conf*/, const std::string& config_dir,
           const std::string& proc_net_dev,
           const std::string& proc_net_route) {
  std::string name;
  const int found =
      GetAdapterSubNameByMacAndIp(mac, ip, name, proc_net_dev, proc_net_route);
  if (found < 0) return false;
  if (found == 1) {
    // Clearing a name removes the IPv4 address the kernel holds under it;
    // that must be this address, not another one of the same interface.
    uint32_t want, held;
    if (!ParseIPv4(ip, &want) || !InterfaceIPv4(name, &held) || want != held) {
      BL_TRACE("the address %s is not the IPv4 address of %s", ip.c_str(),
               name.c_str());
      return false;
    }
    const std::string card = name.substr(0, name.find(':'));
    std::optional<SecondaryPromotion> promotion;
    // Only a primary takes the other addresses of its subnet with it.
    if (!IsSecondaryAddress(name, want) && HasSubnetPeers(card, name, want)) {
      promotion.emplace(card);
      if (!promotion->ok()) {
        BL_TRACE("promote_secondaries of %s cannot be turned on; %s stays so "
                 "the other addresses of its subnet stay",
                 card.c_str(), ip.c_str());
        return false;
      }
    }
    if (!DelIPAddr(name)) return false;
  }
  return DelIPInfoFromFileForRH7(name, ip, config_dir);
}

bool CheckIP(const std::string& ip) { return TestConnection(ip); }

bool DelAllIPs() { return false; }

}  // namespace NetWorkMgt
}  // namespace bl
