// Memory for secrets (passwords, keys, plaintexts): secure_clean_memory
// wipes bytes in a way the compiler cannot drop, secure_allocator wipes
// every block before it goes back to the heap, and basic_secure_string is a
// string over that allocator that also wipes the short-string buffer inside
// the object, which no allocator ever sees.
//
// A secure string keeps its characters in a heap block from construction
// on, so the in-object buffer never holds them while the string grows; the
// destructor wipes both anyway. Temporaries of the base type (substr,
// operator+) are not covered: move them into a secure string at once.
//
// Thread-safety: values; one object must not be changed by two threads at
// once. secure_clean_memory is stateless.
#ifndef TREMLOW_PLATFORM_CRYPTO_BL_SECURE_STRING_H_
#define TREMLOW_PLATFORM_CRYPTO_BL_SECURE_STRING_H_

#include <cstddef>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <utility>

namespace bl {

// Overwrites n bytes at ptr with zeros; a null ptr or n of 0 does nothing.
void secure_clean_memory(void* ptr, size_t n);

template <typename T>
class secure_allocator {
 public:
  typedef T value_type;
  typedef std::true_type propagate_on_container_move_assignment;
  typedef std::true_type is_always_equal;

  secure_allocator() noexcept = default;
  template <typename U>
  secure_allocator(const secure_allocator<U>&) noexcept {}  // NOLINT

  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }

  // The whole block, as allocated, is wiped before it is freed.
  void deallocate(T* p, size_t n) noexcept {
    secure_clean_memory(p, n * sizeof(T));
    ::operator delete(p);
  }
};

template <typename T, typename U>
bool operator==(const secure_allocator<T>&, const secure_allocator<U>&) {
  return true;
}
template <typename T, typename U>
bool operator!=(const secure_allocator<T>&, const secure_allocator<U>&) {
  return false;
}

template <typename CharT>
class basic_secure_string
    : public std::basic_string<CharT, std::char_traits<CharT>,
                               secure_allocator<CharT>> {
 public:
  typedef std::basic_string<CharT, std::char_traits<CharT>,
                            secure_allocator<CharT>>
      base_type;
  typedef typename base_type::size_type size_type;

  basic_secure_string() { ToHeap(0); }
  basic_secure_string(const CharT* text) {  // NOLINT: like std::string
    ToHeap(std::char_traits<CharT>::length(text));
    base_type::assign(text);
  }
  basic_secure_string(const CharT* text, size_type count) {
    ToHeap(count);
    base_type::assign(text, count);
  }
  basic_secure_string(size_type count, CharT c) {
    ToHeap(count);
    base_type::assign(count, c);
  }
  basic_secure_string(const basic_secure_string& other)
      : basic_secure_string(static_cast<const base_type&>(other)) {}
  basic_secure_string(basic_secure_string&& other)
      : basic_secure_string(static_cast<base_type&&>(other)) {}
  basic_secure_string(const base_type& other) {  // NOLINT
    ToHeap(other.size());
    base_type::assign(other);
  }
  basic_secure_string(base_type&& other) {  // NOLINT
    ToHeap(0);
    TakeFrom(&other);
  }
  // The ordinary string's characters are copied and its buffer wiped: it
  // was handed over and must not keep a copy of the secret.
  basic_secure_string(std::basic_string<CharT>&& other) {  // NOLINT
    ToHeap(other.size());
    base_type::assign(other.data(), other.size());
    WipeOrdinary(&other);
  }

  ~basic_secure_string() {
    secure_clean_memory(this->data(), this->capacity() * sizeof(CharT));
    if (!IsInObject()) {
      // Swapping with an empty string frees the heap block (wiped by the
      // allocator) and leaves this object on its in-object buffer, whose
      // bytes are then wiped whole.
      base_type empty;
      base_type::swap(empty);
    }
    if (IsInObject()) {
      secure_clean_memory(this->data(), this->capacity() * sizeof(CharT));
    }
  }

  basic_secure_string& operator=(const basic_secure_string& other) {
    if (this != &other) base_type::assign(other);
    return *this;
  }
  basic_secure_string& operator=(basic_secure_string&& other) noexcept {
    if (this != &other) TakeFrom(&other);
    return *this;
  }
  basic_secure_string& operator=(const base_type& other) {
    if (this != &other) base_type::assign(other);
    return *this;
  }
  basic_secure_string& operator=(base_type&& other) noexcept {
    if (this != &other) TakeFrom(&other);
    return *this;
  }
  basic_secure_string& operator=(std::basic_string<CharT>&& other) {
    base_type::assign(other.data(), other.size());
    WipeOrdinary(&other);
    return *this;
  }
  basic_secure_string& operator=(const CharT* text) {
    base_type::assign(text);
    return *this;
  }

  // Kept on the heap: moving back into the in-object buffer would leave
  // the characters there while the string grows again.
  void shrink_to_fit() {}

 private:
  // Any in-object buffer lies inside the object, so asking for more than
  // the object's size always gets a heap block.
  void ToHeap(size_type want) {
    size_type floor = sizeof(base_type) / sizeof(CharT) + 1;
    base_type::reserve(want > floor ? want : floor);
  }

  bool IsInObject() const {
    const char* p = reinterpret_cast<const char*>(this->data());
    const char* begin = reinterpret_cast<const char*>(this);
    const char* end = begin + sizeof(*this);
    return !std::less<const char*>()(p, begin) && std::less<const char*>()(p, end);
  }

  // Takes other's characters; whatever stays in other's buffer afterwards
  // (a short string is copied, not moved) is wiped.
  void TakeFrom(base_type* other) noexcept {
    if (other->size() <= this->capacity()) {
      base_type::assign(other->data(), other->size());
    } else {
      base_type::swap(*other);
    }
    secure_clean_memory(other->data(), other->capacity() * sizeof(CharT));
    other->clear();
  }

  static void WipeOrdinary(std::basic_string<CharT>* other) {
    secure_clean_memory(other->data(), other->capacity() * sizeof(CharT));
    other->clear();
  }
};

typedef basic_secure_string<char> secure_string;

}  // namespace bl

#endif  // TREMLOW_PLATFORM_CRYPTO_BL_SECURE_STRING_H_
