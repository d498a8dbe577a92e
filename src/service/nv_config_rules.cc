#include "service/nv_config_rules.h"

#include "platform/bl_util.h"
#include "platform/log/bl_log.h"

namespace nv_config {

namespace {

// The value when the key is present and not empty.
bool NonEmpty(bl::BlConfigFile* file, const std::string& key,
              std::string* value) {
  return file->GetValueAsString(key, value) && !value->empty();
}

}  // namespace

std::string TextOr(bl::BlConfigFile* file, const std::string& key,
                   const std::string& def) {
  std::string value;
  return NonEmpty(file, key, &value) ? value : def;
}

std::string Text(bl::BlConfigFile* file, const std::string& key) {
  std::string value;
  return file->GetValueAsString(key, &value) ? value : std::string();
}

int NumOr(bl::BlConfigFile* file, const std::string& key, int def) {
  std::string value;
  return NonEmpty(file, key, &value) ? bl::BlUtil::BlStringToNum<int>(value)
                                     : def;
}

int NumIfPresent(bl::BlConfigFile* file, const std::string& key, int def) {
  int value = def;
  file->GetValueAsNum(key, &value);
  return value;
}

int Positive(bl::BlConfigFile* file, const std::string& key, int def) {
  int value = NumIfPresent(file, key, def);
  return value < 1 ? def : value;
}

bool Bool(bl::BlConfigFile* file, const std::string& key, bool def) {
  std::string value;
  if (!NonEmpty(file, key, &value)) return def;
  return bl::BlUtil::BlStringToNum<long long>(value) != 0;
}

std::string BoolText(bool value) { return value ? "1" : "0"; }

bool IsOneLine(const std::string& value) {
  return value.find_first_of("\r\n") == std::string::npos;
}

bool SetOneLine(bl::BlConfigFile* file, const std::string& key,
                const std::string& value) {
  if (!IsOneLine(value)) {
    // The value may be a secret: only the key is named.
    TraceLog(__FILE__, __LINE__, __FUNCTION__,
             "value of %s refused: it holds a line break", key.c_str());
    return false;
  }
  return file->SetKeyValue(key, value);
}

std::string RelativeInstallPath(const std::string& install) {
  size_t at = install.find("opt");
  if (at == std::string::npos || at + 4 > install.size()) return std::string();
  return install.substr(at + 4);
}

}  // namespace nv_config
