#include "dataservice/tls_texts.h"

#include <cctype>
#include <utility>

#include "platform/log/bl_log_manager.h"

namespace fs {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string LoggableOpenSslText(const std::string& text, const std::string& instead) {
  static const std::pair<const char*, const char*> kWords[] = {
      {"keycertsign", "certificate signing"},
      {"key usage", "usage"},
      {"key identifier", "identifier"},
      {"public key", "public part"},
      {"key", "public part"},
  };
  std::string said = text;
  for (const auto& [from, to] : kWords) {
    const std::string word = from;
    for (size_t at; (at = Lower(said).find(word)) != std::string::npos;) said.replace(at, word.size(), to);
  }
  return bl::BlLogManager::Instance().FilterLog(said) ? instead : said;
}

}  // namespace fs
