// BlString is a small string over a character vector that always ends in one
// NUL byte, with editing, searching and printf-style formatting.
//
// Thread-safety: a value; one object must not be changed by two threads at
// once.
#ifndef TREMLOW_PLATFORM_BL_STRING_H_
#define TREMLOW_PLATFORM_BL_STRING_H_

#include <cstdarg>
#include <cstddef>
#include <vector>

namespace bl {

class BlString {
 public:
  typedef std::vector<char> BufferType;

  // Returned by the index searches when nothing was found (all bits set).
  static constexpr size_t npos = static_cast<size_t>(-1);

  BlString();
  BlString(const char* text);  // NOLINT: null counts as an empty text
  BlString(const BlString& other);
  virtual ~BlString();

  // Replaces the text; null counts as an empty text.
  virtual void SetString(const char* text);

  const char* GetString() const { return m_buffer.data(); }
  operator const char*() const { return m_buffer.data(); }
  size_t GetLength() const { return m_buffer.size() - 1; }
  size_t GetSize() const { return m_buffer.size(); }
  bool IsEmpty() const { return GetLength() == 0; }

  bool EndsWith(char c) const;
  bool BeginsWith(char c) const;
  // False when the text or the prefix is empty or null.
  bool StartWith(const char* prefix) const;

  // Characters start..end inclusive into out (which may be this); both ends
  // are cut to the length, and an end before the start gives an empty text.
  void GetSubstring(BlString* out, size_t start, size_t end) const;

  void AppendString(const char* text);  // null appends nothing
  void AppendChar(char c);
  BlString& operator+=(const char* text);
  void QuoteSelf();  // wraps the text in double quotation marks

  bool IsEqualTo(const char* text) const;
  bool IsEqualTo(const BlString* other) const;
  bool operator==(const BlString& other) const;
  bool operator==(const char* text) const;
  bool operator!=(const BlString& other) const { return !(*this == other); }
  // Text on the left compares text, not pointers.
  friend bool operator==(const char* text, const BlString& s) {
    return s.IsEqualTo(text);
  }
  bool operator<(const BlString& other) const;
  BlString& operator=(const BlString& other);
  BlString& operator=(const char* text);
  // The character at index; '\0' outside the text.
  char operator[](int index) const;

  // First occurrence of text inside this object's own buffer, or null.
  const char* Find(const char* text) const;
  size_t FindChar(char c) const;   // npos when absent
  size_t FindLast(char c) const;   // npos when absent
  size_t FindOneOf(const char* set) const;  // npos when absent

  // Deletes every character equal to one of the first count characters of
  // set (count is cut to the set's length).
  void RemoveChars(const char* set, size_t count);
  // Deletes count characters at start. A start past the end changes nothing
  // and gives false; a count reaching past the end deletes to the end.
  bool Remove(size_t start, size_t count);
  // Deletes the last count characters (all when count exceeds the length).
  void Truncate(size_t count);

  void ToLowerCase();
  void ToUpperCase();
  void ReplaceChar(char old_char, char new_char);
  // Replaces old by new, searching again from the beginning after each
  // replacement, so replacements cascade ("abb", "ab"→"a" gives "a"). When
  // new itself holds old, cascading would never end: then one left-to-right
  // pass is made instead. An empty or null old changes nothing and gives
  // false.
  bool ReplaceSubStr(const char* old_text, const char* new_text);

  // Cuts the text at every character of delims; see the .cc for the rules.
  // *count is the capacity of array on entry and the number of chunks on
  // success. A null count gives false unless the text is empty.
  bool Split(const char* delims, BlString* array, size_t* count) const;

  // Replaces the text with the formatted result, of any length.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same from an argument list, which is left unconsumed (copied).
  void FormatV(const char* format, va_list args);

 private:
  BufferType m_buffer;
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_BL_STRING_H_
