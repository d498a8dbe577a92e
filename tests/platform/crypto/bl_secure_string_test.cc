#include "platform/crypto/bl_secure_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace {

using bl::secure_string;

const char kSecret[] = "Zq7Wx9Pk";

// True when any 3 consecutive characters of kSecret appear in the bytes.
bool HoldsSecretPart(const unsigned char* bytes, size_t n) {
  const size_t secret_len = strlen(kSecret);
  for (size_t i = 0; i + 3 <= n; ++i) {
    for (size_t j = 0; j + 3 <= secret_len; ++j) {
      if (memcmp(bytes + i, kSecret + j, 3) == 0) return true;
    }
  }
  return false;
}

TEST(SecureCleanMemoryTest, ZeroesExactlyTheRange) {
  unsigned char buf[64];
  memset(buf, 'x', sizeof(buf));
  bl::secure_clean_memory(buf + 8, 32);
  for (size_t i = 0; i < sizeof(buf); ++i) {
    EXPECT_EQ(i >= 8 && i < 40 ? 0 : 'x', buf[i]) << i;
  }
  bl::secure_clean_memory(nullptr, 10);
  bl::secure_clean_memory(buf, 0);
  EXPECT_EQ('x', buf[0]);
}

TEST(SecureStringTest, UsesTheWipingAllocator) {
  static_assert(std::is_same<secure_string::allocator_type,
                             bl::secure_allocator<char>>::value,
                "secure_string must release through secure_allocator");
  static_assert(std::is_base_of<secure_string::base_type, secure_string>::value,
                "secure_string is a standard string");
}

TEST(SecureStringTest, BehavesAsAString) {
  secure_string a("abc");
  secure_string b(a);
  EXPECT_EQ("abc", std::string(b.c_str()));
  b += "def";
  EXPECT_EQ(secure_string("abcdef"), b);
  secure_string c(std::move(b));
  EXPECT_EQ(secure_string("abcdef"), c);
  secure_string::base_type base("xyz");
  secure_string d(base);
  EXPECT_EQ(secure_string("xyz"), d);
  d = secure_string::base_type(200, 'q');
  EXPECT_EQ(200u, d.size());
  d = std::string("plain");
  EXPECT_EQ(secure_string("plain"), d);
  secure_string e("with\0nul", 8);
  EXPECT_EQ(8u, e.size());
  d = e;
  EXPECT_EQ(e, d);
  d = std::move(c);
  EXPECT_EQ(secure_string("abcdef"), d);
  EXPECT_EQ(secure_string("abc"), a.substr(0, 3));
}

// Every way a string can come to hold the secret; after its destructor no
// part of the secret may remain inside the object's own bytes, which the
// allocator never sees.
TEST(SecureStringTest, InObjectBytesHoldNoSecretAfterDestruction) {
  struct Case {
    const char* name;
    void (*fill)(secure_string* s);
  } cases[] = {
      {"assigned short", [](secure_string* s) { *s = kSecret; }},
      {"grown from short", [](secure_string* s) {
         *s = kSecret;
         s->append(300, 'a');
       }},
      {"short after shrink", [](secure_string* s) {
         s->assign(300, 'a');
         *s = kSecret;
         s->shrink_to_fit();
       }},
      {"moved-in base", [](secure_string* s) {
         *s = secure_string::base_type(kSecret);
       }},
      {"pushed back", [](secure_string* s) {
         for (const char* p = kSecret; *p != '\0'; ++p) s->push_back(*p);
       }},
      {"resized", [](secure_string* s) {
         *s = kSecret;
         s->resize(2);
         s->reserve(1000);
       }},
  };
  for (const Case& c : cases) {
    alignas(secure_string) unsigned char storage[sizeof(secure_string)];
    secure_string* s = new (storage) secure_string();
    c.fill(s);
    s->~secure_string();
    EXPECT_FALSE(HoldsSecretPart(storage, sizeof(storage))) << c.name;
  }
}

TEST(SecureStringTest, ConstructedInPlaceNeverUsesTheObjectBuffer) {
  alignas(secure_string) unsigned char storage[sizeof(secure_string)];
  secure_string* s = new (storage) secure_string(kSecret);
  EXPECT_FALSE(HoldsSecretPart(storage, sizeof(storage)));
  s->append("more");
  EXPECT_FALSE(HoldsSecretPart(storage, sizeof(storage)));
  s->~secure_string();
}

// A source handed over by move must not keep the secret in its own bytes.
TEST(SecureStringTest, MovedFromSourcesAreWiped) {
  {
    alignas(std::string) unsigned char storage[sizeof(std::string)];
    std::string* src = new (storage) std::string(kSecret);
    secure_string s(std::move(*src));
    EXPECT_EQ(secure_string(kSecret), s);
    EXPECT_TRUE(src->empty());
    EXPECT_FALSE(HoldsSecretPart(storage, sizeof(storage)));
    src->~basic_string();
  }
  {
    typedef secure_string::base_type Base;
    alignas(Base) unsigned char storage[sizeof(Base)];
    Base* src = new (storage) Base(kSecret);
    secure_string s;
    s = std::move(*src);
    EXPECT_EQ(secure_string(kSecret), s);
    EXPECT_FALSE(HoldsSecretPart(storage, sizeof(storage)));
    src->~Base();
  }
}

}  // namespace
