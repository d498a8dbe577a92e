#include "platform/bl_network.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BlNetworkTest, IsIPv6OnlyLooksForColon) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"::1", true},      {"[::1]", true}, {"fe80::1", true}, {":", true},
      {"10.0.0.1", false}, {"", false},    {"localhost", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, bl::BlNetwork::IsIPv6(c.text)) << c.text;
  }
}

}  // namespace
