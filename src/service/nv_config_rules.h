// Reading rules shared by the product's "key = value" configurations (the
// server's and the agent's): how a key that is missing, empty or not a
// number reads, the guard that keeps a value on one line, and the install
// path's part below "opt".
//
// "Missing" means the key is not in the map, "empty" that it is present
// with an empty value; numbers are converted with bl::BlUtil::BlStringToNum
// (a text without a leading number gives 0).
//
// Thread-safety: stateless; each call reads the given object, which belongs
// to the calling thread.
#ifndef TREMLOW_SERVICE_NV_CONFIG_RULES_H_
#define TREMLOW_SERVICE_NV_CONFIG_RULES_H_

#include <string>

#include "platform/files/bl_config_file.h"

namespace nv_config {

// Text; missing or empty gives def.
std::string TextOr(bl::BlConfigFile* file, const std::string& key,
                   const std::string& def);
// Text; missing gives "".
std::string Text(bl::BlConfigFile* file, const std::string& key);
// Number; missing or empty gives def.
int NumOr(bl::BlConfigFile* file, const std::string& key, int def);
// Number; missing gives def, present is converted (so empty gives 0). Flags
// are tested on this number.
int NumIfPresent(bl::BlConfigFile* file, const std::string& key, int def);
// Number; missing, or a value below 1, gives def.
int Positive(bl::BlConfigFile* file, const std::string& key, int def);
// Boolean written as a number: 0 or no number is false, any other number
// true; missing or empty gives def.
bool Bool(bl::BlConfigFile* file, const std::string& key, bool def);

// "1" or "0".
std::string BoolText(bool value);

// A value holding a line feed or carriage return would add lines, and so
// keys, to the file when it is rewritten.
bool IsOneLine(const std::string& value);
// Sets key to value in memory unless value spans lines or its line would be
// longer than bl::kBlConfigMaxLine; false when refused (the key keeps what
// it had, and only the key's name is logged).
bool SetOneLine(bl::BlConfigFile* file, const std::string& key,
                const std::string& value);

// The install path after its first "opt" and the one character that
// follows it ("opt" may sit inside a longer name); "" when there is none.
std::string RelativeInstallPath(const std::string& install);

}  // namespace nv_config

#endif  // TREMLOW_SERVICE_NV_CONFIG_RULES_H_
