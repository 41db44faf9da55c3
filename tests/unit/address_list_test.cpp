// The web installer's address list.
#include <gtest/gtest.h>

#include "payload_test_bodies.h"
#include "web/address_list.h"

using namespace payload_test;

// Each case runs ParseAddressList over a list built by AddressList or by hand. A result of 0 means
// parsed and 4 means rejected. On 0 the address must match the expected string, which is the
// second string whenever the list holds two or three.
TEST(ParseAddressList, Cases) {
  struct Case {
    const char *what;
    Bytes bytes;
    int result;
    const char *address;
  } cases[] = {
      {"one string", AddressList({"http://a.example/x.exe"}), 0, "http://a.example/x.exe"},
      {"two strings: the second", AddressList({"http://a/1", "http://b/2"}), 0, "http://b/2"},
      {"three strings: the second", AddressList({"http://a/1", "http://b/2", "http://c/3"}), 0, "http://b/2"},
      {"count 0", [] {
         // Zeroing byte 0, the low byte of the little-endian count, makes the count 0 while one
         // string still follows.
         Bytes b = AddressList({"http://a/1"});
         b[0] = 0;
         return b;
       }(), 4, nullptr},
      {"count larger than the strings", [] {
         Bytes b = AddressList({"http://a/1"});
         b[0] = 2;
         return b;
       }(), 4, nullptr},
      {"missing zero byte", [] {
         // Built by hand: a count of 1, a length of 5 and the five bytes "http:", with no zero
         // byte after them.
         Bytes b;
         PutLe32(&b, 1);
         PutLe32(&b, 5);
         PutText(&b, "http:");
         return b;
       }(), 4, nullptr},
      {"length overruns", [] {
         Bytes b = AddressList({"http://a/1"});
         b[4] = 12;
         return b;
       }(), 4, nullptr},
      {"leftover bytes", [] {
         Bytes b = AddressList({"http://a/1"});
         b.push_back(0);
         return b;
       }(), 4, nullptr},
      {"a zero length string", [] {
         Bytes b;
         PutLe32(&b, 1);
         PutLe32(&b, 0);
         PutLe32(&b, 0);
         return b;
       }(), 4, nullptr},
      {"9 bytes: one string of one zero byte", AddressList({""}), 0, ""},
      {"8 bytes", Bytes({1, 0, 0, 0, 0, 0, 0, 0}), 4, nullptr},
      {"nothing", Bytes(), 4, nullptr},
  };
  for (const Case &c : cases) {
    // The address starts null, so the ASSERT_NE catches a success that never set it.
    const char *address = nullptr;
    EXPECT_EQ(ParseAddressList(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &address), c.result)
        << c.what;
    if (c.result == 0) {
      ASSERT_NE(address, nullptr) << c.what;
      EXPECT_STREQ(address, c.address) << c.what;
    }
  }
}
