#include "platform/bl_network.h"

namespace bl {

bool BlNetwork::IsIPv6(const std::string& ip) {
  return ip.find(':') != std::string::npos;
}

}  // namespace bl
