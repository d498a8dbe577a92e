#include "platform/bl_string.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace bl {

BlString::BlString() : m_buffer(1, '\0') {}

BlString::BlString(const char* text) : m_buffer(1, '\0') { SetString(text); }

BlString::BlString(const BlString& other) : m_buffer(other.m_buffer) {}

BlString::~BlString() {}

void BlString::SetString(const char* text) {
  if (text == nullptr) text = "";
  // text may point into our own buffer (GetSubstring onto itself).
  size_t len = std::strlen(text);
  BufferType fresh(text, text + len);
  fresh.push_back('\0');
  m_buffer.swap(fresh);
}

bool BlString::EndsWith(char c) const {
  return !IsEmpty() && m_buffer[GetLength() - 1] == c;
}

bool BlString::BeginsWith(char c) const {
  return !IsEmpty() && m_buffer[0] == c;
}

bool BlString::StartWith(const char* prefix) const {
  if (prefix == nullptr || *prefix == '\0' || IsEmpty()) return false;
  size_t n = std::strlen(prefix);
  return n <= GetLength() && std::memcmp(m_buffer.data(), prefix, n) == 0;
}

void BlString::GetSubstring(BlString* out, size_t start, size_t end) const {
  if (out == nullptr) return;
  size_t len = GetLength();
  size_t stop = (end >= len) ? len : end + 1;  // end + 1 cannot overflow here
  if (start > len) start = len;
  if (stop <= start) {
    out->SetString("");
    return;
  }
  std::string piece(m_buffer.data() + start, stop - start);
  out->SetString(piece.c_str());
}

void BlString::AppendString(const char* text) {
  if (text == nullptr) return;
  std::string copy(text);  // text may point into our own buffer
  m_buffer.pop_back();
  m_buffer.insert(m_buffer.end(), copy.begin(), copy.end());
  m_buffer.push_back('\0');
}

void BlString::AppendChar(char c) {
  m_buffer.back() = c;
  m_buffer.push_back('\0');
}

BlString& BlString::operator+=(const char* text) {
  AppendString(text);
  return *this;
}

void BlString::QuoteSelf() {
  std::string quoted = "\"";
  quoted.append(m_buffer.data(), GetLength());
  quoted.push_back('"');
  SetString(quoted.c_str());
}

bool BlString::IsEqualTo(const char* text) const {
  if (text == nullptr) return false;
  return std::strcmp(m_buffer.data(), text) == 0;
}

bool BlString::IsEqualTo(const BlString* other) const {
  if (other == nullptr) return false;
  return IsEqualTo(other->GetString());
}

bool BlString::operator==(const BlString& other) const {
  return IsEqualTo(&other);
}

bool BlString::operator==(const char* text) const { return IsEqualTo(text); }

bool BlString::operator<(const BlString& other) const {
  return std::strcmp(m_buffer.data(), other.m_buffer.data()) < 0;
}

BlString& BlString::operator=(const BlString& other) {
  if (this != &other) SetString(other.GetString());
  return *this;
}

BlString& BlString::operator=(const char* text) {
  SetString(text);
  return *this;
}

char BlString::operator[](int index) const {
  if (index < 0 || static_cast<size_t>(index) >= GetLength()) return '\0';
  return m_buffer[static_cast<size_t>(index)];
}

const char* BlString::Find(const char* text) const {
  if (text == nullptr) return nullptr;
  return std::strstr(m_buffer.data(), text);
}

size_t BlString::FindChar(char c) const {
  for (size_t i = 0; i < GetLength(); ++i) {
    if (m_buffer[i] == c) return i;
  }
  return npos;
}

size_t BlString::FindLast(char c) const {
  for (size_t i = GetLength(); i > 0; --i) {
    if (m_buffer[i - 1] == c) return i - 1;
  }
  return npos;
}

size_t BlString::FindOneOf(const char* set) const {
  if (set == nullptr || *set == '\0') return npos;
  for (size_t i = 0; i < GetLength(); ++i) {
    if (std::strchr(set, m_buffer[i]) != nullptr) return i;
  }
  return npos;
}

void BlString::RemoveChars(const char* set, size_t count) {
  if (set == nullptr || count == 0) return;
  size_t set_len = ::strnlen(set, count);
  std::string kept;
  for (size_t i = 0; i < GetLength(); ++i) {
    char c = m_buffer[i];
    if (std::memchr(set, c, set_len) == nullptr) kept.push_back(c);
  }
  m_buffer.assign(kept.begin(), kept.end());
  m_buffer.push_back('\0');
}

bool BlString::Remove(size_t start, size_t count) {
  size_t len = GetLength();
  if (start > len) return false;
  if (count > len - start) count = len - start;
  std::string rest(m_buffer.data(), start);
  rest.append(m_buffer.data() + start + count, len - start - count);
  SetString(rest.c_str());
  return true;
}

void BlString::Truncate(size_t count) {
  size_t len = GetLength();
  if (count > len) count = len;
  std::string kept(m_buffer.data(), len - count);
  SetString(kept.c_str());
}

void BlString::ToLowerCase() {
  for (size_t i = 0; i < GetLength(); ++i) {
    m_buffer[i] = static_cast<char>(
        std::tolower(static_cast<unsigned char>(m_buffer[i])));
  }
}

void BlString::ToUpperCase() {
  for (size_t i = 0; i < GetLength(); ++i) {
    m_buffer[i] = static_cast<char>(
        std::toupper(static_cast<unsigned char>(m_buffer[i])));
  }
}

void BlString::ReplaceChar(char old_char, char new_char) {
  for (size_t i = 0; i < GetLength(); ++i) {
    if (m_buffer[i] == old_char) m_buffer[i] = new_char;
  }
}

bool BlString::ReplaceSubStr(const char* old_text, const char* new_text) {
  if (old_text == nullptr || *old_text == '\0') return false;
  if (new_text == nullptr) new_text = "";
  const std::string from(old_text);
  const std::string to(new_text);
  std::string work(m_buffer.data(), GetLength());
  if (to.find(from) != std::string::npos) {
    // Restarting from the beginning would find old inside new forever.
    std::string out;
    size_t pos = 0;
    size_t hit;
    while ((hit = work.find(from, pos)) != std::string::npos) {
      out.append(work, pos, hit - pos);
      out.append(to);
      pos = hit + from.size();
    }
    out.append(work, pos, std::string::npos);
    work.swap(out);
  } else {
    size_t hit;
    while ((hit = work.find(from)) != std::string::npos) {
      work.replace(hit, from.size(), to);
    }
  }
  SetString(work.c_str());
  return true;
}

bool BlString::Split(const char* delims, BlString* array, size_t* count) const {
  if (IsEmpty()) {
    if (count != nullptr) *count = 0;
    return true;
  }
  if (count == nullptr) return false;
  if (delims == nullptr) delims = "";
  const size_t len = GetLength();
  const size_t capacity = *count;
  size_t chunks = 0;
  size_t begin = 0;
  for (size_t i = 0; i <= len; ++i) {
    bool cut = (i == len) ||
               (*delims != '\0' && std::strchr(delims, m_buffer[i]) != nullptr);
    if (!cut) continue;
    if (array != nullptr) {
      if (chunks >= capacity) return false;
      std::string piece(m_buffer.data() + begin, i - begin);
      array[chunks].SetString(piece.c_str());
    }
    ++chunks;
    begin = i + 1;
  }
  *count = chunks;
  return true;
}

void BlString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void BlString::FormatV(const char* format, va_list args) {
  if (format == nullptr) {
    SetString("");
    return;
  }
  // Each pass consumes an argument list of its own.
  char scratch[1024];
  va_list measure;
  va_copy(measure, args);
  int needed = std::vsnprintf(scratch, sizeof(scratch), format, measure);
  va_end(measure);
  if (needed < 0) {
    SetString("");
    return;
  }
  BufferType fresh(static_cast<size_t>(needed) + 1, '\0');
  va_list write;
  va_copy(write, args);
  std::vsnprintf(fresh.data(), fresh.size(), format, write);
  va_end(write);
  m_buffer.swap(fresh);
}

}  // namespace bl
