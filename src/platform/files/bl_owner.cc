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

bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// An id as chown reads one: blanks, an optional "+", then decimal digits
// only, as many as given (leading zeros too).
bool Number(const std::string& s, unsigned long* out) {
  size_t i = 0;
  while (i < s.size() && Blank(s[i])) ++i;
  if (i < s.size() && s[i] == '+') ++i;
  if (i == s.size()) return false;
  unsigned long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + static_cast<unsigned long>(s[i] - '0');
    // -1 means "leave alone" to fchown, so it is no id.
    if (v >= static_cast<unsigned long>(UINT_MAX)) return false;
  }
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

// A name is looked up first, as chown does, unless it opens with "+", its
// way to force a number; digits that name no account are an id.
bool User(const std::string& name, uid_t* uid, gid_t* login_group) {
  struct passwd pw;
  std::vector<char> buf;
  if (name[0] != '+' && LookUp(::getpwnam_r, _SC_GETPW_R_SIZE_MAX, name, &pw, &buf)) {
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
  if (name[0] != '+' && LookUp(::getgrnam_r, _SC_GETGR_R_SIZE_MAX, name, &gr, &buf)) {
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
  // chown reads a C string.
  if (text.find('\0') != std::string::npos) return false;
  if (text.find(':') != std::string::npos) {
    ok = Split(text, ':', &u, &g);
  } else if (text.empty() || User(text, &u, nullptr)) {
    ok = true;
  } else {
    ok = text.find('.') != std::string::npos && Split(text, '.', &u, &g);
  }
  if (!ok) return false;
  *uid = u;
  *gid = g;
  return true;
}

}  // namespace bl
