#include "service/nv_server_config.h"

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/files/bl_directory.h"
#include "support/test_temp_dir.h"

namespace {

struct PathCase {
  const char* exe_dir;
  const char* install;
  const char* log;
  const char* config_dir;
  const char* config_file;
  const char* log_parent;
  bool has_product;
  const char* vendor;
  const char* product;
  const char* module;
  const char* module_lib;
  const char* common_lib;
  const char* log_of_module_1;
};

const PathCase kPathCases[] = {
    {"/opt/tremlow", "/opt/tremlow/", "/var/log/tremlow/", "/etc/opt/tremlow/",
     "/etc/opt/cd_server.conf", "/var/log", false, "", "", "", "/opt//_lib//",
     "/opt//_lib/common/", ""},
    {"/opt/velmora/norvane_controlserver", "/opt/velmora/norvane_controlserver/",
     "/var/log/velmora/norvane_controlserver/", "/etc/opt/velmora/norvane_controlserver/",
     "/etc/opt/velmora/cd_server.conf", "/var/log/velmora", true, "velmora", "norvane",
     "controlserver", "/opt/velmora/norvane_lib/controlserver/",
     "/opt/velmora/norvane_lib/common/", "/var/log/velmora/norvane_controlserver/"},
    {"/usr/local/bin", "/usr/local/bin/", "/var/log/", "/etc/opt/", "/etc/cd_server.conf",
     "/var", false, "", "", "", "/opt//_lib//", "/opt//_lib/common/", ""},
    // The first "opt" lies inside "adoption".
    {"/home/adoption/bin", "/home/adoption/bin/", "/var/log/on/bin/", "/etc/opt/on/bin/",
     "/etc/opt/on/cd_server.conf", "/var/log/on", false, "", "", "", "/opt//_lib//",
     "/opt//_lib/common/", ""},
    {"/opt", "/opt/", "/var/log/", "/etc/opt/", "/etc/cd_server.conf", "/var", false, "", "",
     "", "/opt//_lib//", "/opt//_lib/common/", ""},
    // Product and module split at the first "_", module paths at the last.
    {"/opt/velmora/norvane_file_agent", "/opt/velmora/norvane_file_agent/",
     "/var/log/velmora/norvane_file_agent/", "/etc/opt/velmora/norvane_file_agent/",
     "/etc/opt/velmora/cd_server.conf", "/var/log/velmora", true, "velmora", "norvane",
     "file_agent", "/opt/velmora/norvane_lib/file_agent/", "/opt/velmora/norvane_lib/common/",
     "/var/log/velmora/norvane_file_controlserver/"},
    // An unreadable executable link.
    {"", "", "/var/log/", "/etc/opt/", "/etc/cd_server.conf", "/var", false, "", "", "",
     "/opt//_lib//", "/opt//_lib/common/", ""},
};

TEST(NvServerConfigTest, PathsDeriveFromTheExecutableDirectory) {
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE(c.exe_dir);
    // Reads nothing real: the configuration file is a path that is absent.
    NvServerConfig config(c.exe_dir, "/nonexistent/cd_server.conf");
    EXPECT_EQ(c.install, config.GetInstallPath(0));
    EXPECT_EQ(c.log, config.GetLogPath(0));
    EXPECT_EQ(c.config_dir, config.GetConfigPath(0));
    EXPECT_EQ(c.config_file, config.GetConfigFilePath());
    EXPECT_EQ(c.log_parent, bl::BlDirectory::BlGetParentPath(config.GetLogPath(0)));
    std::string vendor = "untouched", product = "untouched", module = "untouched";
    EXPECT_EQ(c.has_product, config.GetProductInfo(&vendor, &product, &module));
    if (c.has_product) {
      EXPECT_EQ(c.vendor, vendor);
      EXPECT_EQ(c.product, product);
      EXPECT_EQ(c.module, module);
    } else {
      EXPECT_EQ("untouched", vendor);
      EXPECT_EQ("untouched", product);
      EXPECT_EQ("untouched", module);
    }
    EXPECT_TRUE(config.GetProductInfo(nullptr, nullptr, nullptr) == c.has_product);
    EXPECT_EQ(c.module_lib, config.GetModuleLibPath());
    EXPECT_EQ(c.common_lib, config.GetCommonLibPath());
    EXPECT_EQ(c.log_of_module_1, config.GetLogPath(1));
    EXPECT_EQ("", config.GetUserGroup());
  }
}

TEST(NvServerConfigTest, DefaultConstructorUsesTheRunningProgram) {
  NvServerConfig config;
  EXPECT_EQ(bl::BlDirectory::BlAppendBackSlash(bl::BlDirectory::BlDirGetCurrent()),
            config.GetInstallPath(0));
}

TEST(NvServerConfigTest, ModuleNames) {
  for (int m : {0, 12, -1, 1000}) EXPECT_EQ("Unknown", NvGetModuleName(m)) << m;
  for (int m : {8, 9, 10}) EXPECT_EQ(NvGetModuleName(6), NvGetModuleName(m)) << m;
  for (int m = 1; m <= 11; ++m) {
    std::string name = NvGetModuleName(m);
    ASSERT_NE("Unknown", name) << m;
    ASSERT_FALSE(name.empty());
    for (char ch : name) EXPECT_TRUE(islower(static_cast<unsigned char>(ch))) << name;
  }
}

TEST(NvServerConfigTest, EachObjectReadsTheFileAfresh) {
  TestTempDir temp("nv-config-");
  ASSERT_FALSE(temp.path().empty());
  std::string file = temp.path() + "/cd_server.conf";
  {
    std::ofstream(file) << "other = 1\n";
  }
  {
    NvServerConfig first("/opt/tremlow", file);
    EXPECT_EQ("", first.GetUserGroup());
  }
  {
    std::ofstream(file) << "other = 1\nuser_group = adm\n";
  }
  NvServerConfig second("/opt/tremlow", file);
  EXPECT_EQ("adm", second.GetUserGroup());
}

}  // namespace
