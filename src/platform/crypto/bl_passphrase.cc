#include "platform/crypto/bl_passphrase.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log/bl_log.h"
#include "platform/sync/bl_auto_locker.h"
#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_thread_annotations.h"

namespace bl {

namespace {

// Stored credentials and the peer daemons depend on this default.
const char kDefaultPassphrase[] = "K!W@P#Z$Y%R^M&3917";

// A passphrase file is a line, not a data file.
constexpr size_t kMaxPassphraseFile = 4096;

struct PassphraseSetting {
  BlMutex mutex;
  secure_string value GUARDED_BY(mutex){kDefaultPassphrase};
};

PassphraseSetting& Setting() {
  static PassphraseSetting* setting = new PassphraseSetting();  // never freed:
  return *setting;  // readers may run during exit
}

bool IsPrintableAscii(const secure_string& text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

secure_string GetPassphrase() {
  PassphraseSetting& s = Setting();
  BlAutoLocker lock(&s.mutex);
  return s.value;
}

bool SetPassphrase(const secure_string& passphrase) {
  if (passphrase.empty() || !IsPrintableAscii(passphrase)) {
    BL_TRACE("secret setting refused: empty or not printable ASCII");
    return false;
  }
  PassphraseSetting& s = Setting();
  BlAutoLocker lock(&s.mutex);
  s.value = passphrase;
  return true;
}

bool LoadPassphraseFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    BL_TRACE("cannot open secret file %s: errno %d", path.c_str(), errno);
    return false;
  }
  secure_string text(kMaxPassphraseFile + 1, '\0');
  size_t got = 0;
  bool ok = true;
  while (got < text.size()) {
    ssize_t n = ::read(fd, &text[got], text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!ok || got > kMaxPassphraseFile) {
    BL_TRACE("cannot read secret file %s", path.c_str());
    return false;
  }
  text.resize(got);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return SetPassphrase(text);
}

void ResetPassphrase() {
  PassphraseSetting& s = Setting();
  BlAutoLocker lock(&s.mutex);
  s.value = kDefaultPassphrase;
}

}  // namespace bl
