// BlParseOwner reads an owner as the chown command does, "USER",
// "USER:GROUP", "USER:" (the user's login group), ":GROUP", or "USER.GROUP"
// where no such user exists, names or numbers (a number may have leading
// blanks and zeros; "+" before one forces it to be read as a number), into
// ids for fchown, so that a file can be given away through its descriptor,
// without a shell and without following whatever stands at its name.
//
// Thread-safe: uses the reentrant account look-ups.

#ifndef TREMLOW_PLATFORM_FILES_BL_OWNER_H_
#define TREMLOW_PLATFORM_FILES_BL_OWNER_H_

#include <sys/types.h>

#include <string>

namespace bl {

// True with *uid and *gid set; a part the text leaves out is (uid_t)-1 or
// (gid_t)-1, which fchown leaves alone ("" and ":" leave both). False for
// what chown refuses: a name unknown, a number malformed or out of range,
// "ID:" for an id that names no account.
bool BlParseOwner(const std::string& text, uid_t* uid, gid_t* gid);

}  // namespace bl

#endif  // TREMLOW_PLATFORM_FILES_BL_OWNER_H_
