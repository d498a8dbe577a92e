#include "platform/files/bl_owner.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace bl {

namespace {

size_t LookupBufferSize(int name) {
  long n = ::sysconf(name);
  return n > 0 ? static_cast<size_t>(n) : 16384;
}

bool AllDigits(const std::string& s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool Number(const std::string& s, unsigned long* out) {
  if (!AllDigits(s)) return false;
  unsigned long v = std::strtoul(s.c_str(), nullptr, 10);
  // -1 means "leave alone" to fchown, so it is no id.
  if (v >= static_cast<unsigned long>(UINT_MAX)) return false;
  *out = v;
  return true;
}

// Runs a reentrant account look-up, growing its buffer while it is short.
// The buffer holds the entry's strings, so it lives as long as the entry.
template <typename Entry, typename LookupFn>
bool LookUp(LookupFn lookup, int size_name, const std::string& name,
            Entry* entry, std::vector<char>* buf) {
  buf->resize(LookupBufferSize(size_name));
  for (;;) {
    Entry* found = nullptr;
    int rc = lookup(name.c_str(), entry, buf->data(), buf->size(), &found);
    if (rc == ERANGE && buf->size() < (1u << 20)) {
      buf->resize(buf->size() * 2);
      continue;
    }
    return rc == 0 && found != nullptr;
  }
}

// A name is looked up first, as chown does; digits that name no account
// are an id.
bool User(const std::string& name, uid_t* uid, gid_t* login_group) {
  struct passwd pw;
  std::vector<char> buf;
  if (LookUp(::getpwnam_r, _SC_GETPW_R_SIZE_MAX, name, &pw, &buf)) {
    *uid = pw.pw_uid;
    if (login_group != nullptr) *login_group = pw.pw_gid;
    return true;
  }
  unsigned long id = 0;
  if (login_group != nullptr || !Number(name, &id)) return false;
  *uid = static_cast<uid_t>(id);
  return true;
}

bool Group(const std::string& name, gid_t* gid) {
  struct group gr;
  std::vector<char> buf;
  if (LookUp(::getgrnam_r, _SC_GETGR_R_SIZE_MAX, name, &gr, &buf)) {
    *gid = gr.gr_gid;
    return true;
  }
  unsigned long id = 0;
  if (!Number(name, &id)) return false;
  *gid = static_cast<gid_t>(id);
  return true;
}

bool Split(const std::string& text, char sep, uid_t* uid, gid_t* gid) {
  const std::string::size_type at = text.find(sep);
  const std::string user = text.substr(0, at);
  const std::string group = text.substr(at + 1);
  if (user.empty() && group.empty()) return false;
  if (!user.empty()) {
    // "USER:" takes the user's login group, which only a named account has.
    if (!User(user, uid, group.empty() ? gid : nullptr)) return false;
  }
  return group.empty() || Group(group, gid);
}

}  // namespace

bool BlParseOwner(const std::string& text, uid_t* uid, gid_t* gid) {
  uid_t u = static_cast<uid_t>(-1);
  gid_t g = static_cast<gid_t>(-1);
  bool ok;
  if (text.find(':') != std::string::npos) {
    ok = Split(text, ':', &u, &g);
  } else if (User(text, &u, nullptr)) {
    ok = !text.empty();
  } else {
    ok = text.find('.') != std::string::npos && Split(text, '.', &u, &g);
  }
  if (!ok) return false;
  *uid = u;
  *gid = g;
  return true;
}

}  // namespace bl
