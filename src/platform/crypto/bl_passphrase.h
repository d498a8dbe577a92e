// The passphrase setting: the one process-wide passphrase from which the
// AES string form derives its keys and which the control-plane
// authentication hashes. Values encrypted under one passphrase read back
// only under the same one, so an installation keeps the default unless
// every stored value and every peer daemon changes with it.
//
// The passphrase is never logged or shown.
//
// Thread-safety: any thread may read it; set it at start-up, before other
// threads use it, since it is meant to stay fixed for the process's life.
#ifndef TREMLOW_PLATFORM_CRYPTO_BL_PASSPHRASE_H_
#define TREMLOW_PLATFORM_CRYPTO_BL_PASSPHRASE_H_

#include <string>

#include "platform/crypto/bl_secure_string.h"

namespace bl {

// The passphrase in force: the last one set, else the default.
secure_string GetPassphrase();

// Replaces the passphrase. Refused (false, nothing changes) when empty or
// when it holds a character outside printable ASCII.
bool SetPassphrase(const secure_string& passphrase);

// SetPassphrase with the file's contents, less one trailing line break.
// False when the file cannot be read or its text is refused.
bool LoadPassphraseFile(const std::string& path);

// Back to the default; for tests.
void ResetPassphrase();

}  // namespace bl

#endif  // TREMLOW_PLATFORM_CRYPTO_BL_PASSPHRASE_H_
