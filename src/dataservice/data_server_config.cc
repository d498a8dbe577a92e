#include "dataservice/data_server_config.h"

#include <cstdarg>

#include "platform/bl_string.h"
#include "platform/files/bl_config_file.h"

namespace fs {

const char* const DEFAULT_CONF_FILE = "/etc/tremlow/tremlow.conf";
const char* const DEFAULT_CONF_TLS_CA_PATH = "/opt/tremlow/server.crt";
const char* const DEFAULT_CONF_TLS_KEY_PATH = "/opt/tremlow/server.key";

namespace {

std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Line(const char* format, ...) {
  bl::BlString text;
  va_list args;
  va_start(args, format);
  text.FormatV(format, args);
  va_end(args);
  return text.GetString();
}

// A file path setting, or `fallback` when the file lacks it.
std::string PathSetting(bl::BlConfigFile* conf, const char* key,
                        const std::string& fallback,
                        std::vector<std::string>* lines) {
  std::string path;
  if (conf->GetValueAsString(key, &path)) {
    lines->push_back(Line("Info: use %s(%s)\n", key, path.c_str()));
    return path;
  }
  lines->push_back(Line("Info: can not get %s, use default(%s)\n", key,
                        fallback.c_str()));
  return fallback;
}

}  // namespace

DataServerConfigReading ReadDataServerConfig(const std::string& path,
                                             const DataServerConfig& defaults) {
  DataServerConfigReading reading;
  DataServerConfig& config = reading.config;
  DataServerConfigLines& lines = reading.lines;
  config = defaults;

  // A failed load leaves the reader empty: every key then takes its default.
  bl::BlConfigFile conf;
  if (conf.InitConfig(const_cast<char*>(path.c_str()))) {
    // Said whenever the file parsed, before its keys are looked at.
    lines.settings.push_back(Line("Info: Using default ip(%s) port(%u)\n",
                                  defaults.host.c_str(),
                                  static_cast<unsigned>(defaults.port)));
  } else {
    lines.settings.push_back(
        Line("Warnning: parase file(%s) failed\n", path.c_str()));
  }

  if (!conf.GetValueAsString("ServerIP", &config.host)) {
    lines.settings.push_back(Line("Info: can not get ServerIP, use default(%s)\n",
                                  defaults.host.c_str()));
  }
  if (!conf.GetValueAsNum<int>("ServerPort", &config.port)) {
    lines.settings.push_back(
        Line("Info: can not get ServerPort, use default(%d)", defaults.port));
  }
  if (conf.GetValueAsNum<unsigned int>("process_limit", &config.process_limit_mib)) {
    lines.settings.push_back(
        Line("Info: get speed limit(%uMB)", config.process_limit_mib));
  } else {
    lines.settings.push_back(Line("Info: can not get process limit, use default(%u).",
                                  defaults.process_limit_mib));
  }
  // 0 is no limit to set: the pool keeps the one it has.
  unsigned int memory_mib = 0;
  if (conf.GetValueAsNum<unsigned int>("transfer_memory_mb", &memory_mib) &&
      memory_mib > 0) {
    config.transfer_memory_mib = memory_mib;
  }

  config.cert_path =
      PathSetting(&conf, "SslCertPath", defaults.cert_path, &lines.tls_paths);
  config.key_path =
      PathSetting(&conf, "SslKeyPath", defaults.key_path, &lines.tls_paths);

  if (!conf.GetValueAsNum<int>("log_reserve_days", &config.log_reserve_days)) {
    lines.retention.push_back(
        Line("Info: can not get log_reserve_days, use default(%d)",
             defaults.log_reserve_days));
  }
  return reading;
}

}  // namespace fs
