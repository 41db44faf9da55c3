// Archive header, entry and old-file record readers; safe entry names.
#include <gtest/gtest.h>

#include "payload/format/archive_format.h"
#include "payload/txn/safe_name.h"
#include "payload_test_bodies.h"

using namespace payload_test;

namespace {

// Builds one archive entry: a varint name length, that many 'n' bytes, a varint data size, then
// dataPresent 'd' bytes. A dataPresent below dataSize gives a truncated entry.
Bytes Entry(uint32_t nameLength, uint32_t dataSize, uint32_t dataPresent) {
  Bytes b;
  PutVarint(&b, nameLength);
  b.insert(b.end(), nameLength, 'n');
  PutVarint(&b, dataSize);
  b.insert(b.end(), dataPresent, 'd');
  return b;
}

// Builds an old-file record: a varint name length, the name, a varint size, then digestBytes bytes
// of 0x44. Twenty digest bytes make a complete record.
Bytes Record(uint32_t nameLength, uint32_t size, uint32_t digestBytes) {
  Bytes b;
  PutVarint(&b, nameLength);
  b.insert(b.end(), nameLength, 'n');
  PutVarint(&b, size);
  b.insert(b.end(), digestBytes, 0x44);
  return b;
}

}  // namespace

// A header is a varint archive type followed by a 20-byte digest. The extra 0x77 byte shows the
// reader stops right after the digest, leaving exactly one byte.
TEST(ReadArchiveHeader, ReadsTypeAndDigest) {
  Bytes b;
  PutVarint(&b, kArchiveFull);
  for (int i = 0; i < 20; i++) b.push_back(static_cast<uint8_t>(i));
  b.push_back(0x77);
  ByteReader r;
  ReaderInit(&r, b.data(), static_cast<uint32_t>(b.size()));
  ArchiveHeader h;
  ASSERT_TRUE(ReadArchiveHeader(&r, &h));
  EXPECT_EQ(h.type, kArchiveFull);
  EXPECT_EQ(h.digest[19], 19);
  EXPECT_EQ(ReaderRemaining(&r), 1u);

  // b.size() - 1 is the full header without the extra byte, so every shorter length from 0 up must
  // fail.
  for (size_t cut = 0; cut < b.size() - 1; cut++) {
    ReaderInit(&r, b.data(), static_cast<uint32_t>(cut));
    EXPECT_FALSE(ReadArchiveHeader(&r, &h)) << cut;
  }
}

// Names of up to 255 bytes are accepted; 256 gives result 8. The declared data size must be fully
// present. A failure must leave the cursor at the start, so a failed read consumes nothing. On
// success the reader is empty and the data pointer ends at the buffer's end, showing the data is
// referenced in place rather than copied.
TEST(ReadArchiveEntry, Cases) {
  struct Case {
    const char *what;
    Bytes bytes;
    int result;
  } cases[] = {
      {"empty name, no data", Entry(0, 0, 0), 0},
      {"name of 255 bytes", Entry(255, 3, 3), 0},
      {"name of 256 bytes", Entry(256, 3, 3), 8},
      {"data one byte short", Entry(5, 10, 9), 8},
      {"name truncated", Bytes({5, 'a', 'b'}), 8},
      {"size missing", Bytes({1, 'a'}), 8},
      {"size varint truncated", Bytes({1, 'a', 0x80}), 8},
      {"nothing", Bytes(), 8},
  };
  for (const Case &c : cases) {
    ByteReader r;
    ReaderInit(&r, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    ArchiveEntry e;
    EXPECT_EQ(ReadArchiveEntry(&r, &e), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_TRUE(ReaderIsEmpty(&r)) << c.what;
      EXPECT_EQ(e.data + e.size, c.bytes.data() + c.bytes.size()) << c.what;
    } else {
      EXPECT_EQ(r.cursor, r.begin) << c.what;
    }
  }
}

// Entries follow each other with no separator: after the first read the cursor sits on the second
// entry's name length. A size of 0 at the very end still makes a complete entry.
TEST(ReadArchiveEntry, WalksASequence) {
  Bytes b;
  PutVarint(&b, 5);
  PutText(&b, "a.txt");
  PutVarint(&b, 3);
  PutText(&b, "abc");
  PutVarint(&b, 7);
  PutText(&b, "d\\e.bin");
  PutVarint(&b, 0);
  ByteReader r;
  ReaderInit(&r, b.data(), static_cast<uint32_t>(b.size()));
  ArchiveEntry e;
  ASSERT_EQ(ReadArchiveEntry(&r, &e), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(e.name), e.nameLength), "a.txt");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(e.data), e.size), "abc");
  ASSERT_EQ(ReadArchiveEntry(&r, &e), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(e.name), e.nameLength), "d\\e.bin");
  EXPECT_EQ(e.size, 0u);
  EXPECT_TRUE(ReaderIsEmpty(&r));
}

// Records follow the same rules as entries but fail with result 7. A 255-byte name is the longest
// accepted, all 20 digest bytes must be present, and a failed read leaves the cursor at the start.
TEST(ReadOldFileRecord, Cases) {
  struct Case {
    const char *what;
    Bytes bytes;
    int result;
  } cases[] = {
      {"complete", Record(4, 1000, 20), 0},
      {"name of 255 bytes", Record(255, 0, 20), 0},
      {"name of 256 bytes", Record(256, 0, 20), 7},
      {"digest one byte short", Record(4, 1000, 19), 7},
      {"size missing", Bytes({1, 'a'}), 7},
      {"nothing", Bytes(), 7},
  };
  for (const Case &c : cases) {
    ByteReader r;
    ReaderInit(&r, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    OldFileRecord rec;
    EXPECT_EQ(ReadOldFileRecord(&r, &rec), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_TRUE(ReaderIsEmpty(&r)) << c.what;
      EXPECT_EQ(rec.digest[19], 0x44);
    } else {
      EXPECT_EQ(r.cursor, r.begin) << c.what;
    }
  }
}

// Accepted names are relative paths split on / or \. Each component must be non-empty, not . or
// .., and must not end in a dot or space. A leading separator and any colon are refused. Device
// names are refused in any case, alone or before a dot or space: con, prn, aux, nul, com1-9,
// lpt1-9, conin$ and conout$. Lookalikes such as COM10, LPT0, xcon and CONOUT$x pass. After COM or
// LPT, the byte pairs C2 B9, C2 B2 and C2 B3 are refused like a digit, while C2 B4, or C2 B9
// followed by a letter, is accepted.
TEST(IsSafeRelativeName, Cases) {
  struct Case {
    const char *name;
    bool safe;
  } cases[] = {
      {"Quarnel.exe", true},
      {"data/skin/a.png", true},
      {"data\\skin\\a.png", true},
      {".config", true},
      {"a..b/c", true},
      {"..a", true},
      {"CONSOLE.txt", true},
      {"COM10", true},
      {"LPT0", true},
      {"xcon", true},
      {"", false},
      {"/etc/passwd", false},
      {"\\windows", false},
      {"\\\\server\\share\\x", false},
      {"//server/share/x", false},
      {"C:\\x", false},
      {"C:x", false},
      {"a/b:stream", false},
      {"..", false},
      {"../x", false},
      {"a/../../x", false},
      {"a\\..\\..\\x", false},
      {"a/..", false},
      {".", false},
      {"a/./b", false},
      {"a//b", false},
      {"a/", false},
      {"...", false},
      {".. /x", false},
      {"con", false},
      {"CON", false},
      {"Con.txt", false},
      {"data/nul", false},
      {"aux.tar.gz", false},
      {"prn", false},
      {"NUL .log", false},
      {"com1", false},
      {"COM9.dat", false},
      {"lpt1", false},
      {"x/LPT9/y", false},
      {"a.", false},
      {"b ", false},
      {"data./x", false},
      {"data /x", false},
      {"x/y.txt.", false},
      {"COM\xC2\xB9", false},
      {"lpt\xC2\xB3.txt", false},
      {"com\xC2\xB2", false},
      {"COM\xC2\xB4", true},
      {"COM\xC2\xB9x", true},
      {"CONIN$", false},
      {"conout$", false},
      {"data/Conin$.log", false},
      {"CONOUT$ .txt", false},
      {"CONIN", true},
      {"CONOUT$x", true},
      {"xCONIN$", true},
  };
  // strlen supplies the length, so no case name contains a zero byte.
  for (const Case &c : cases)
    EXPECT_EQ(IsSafeRelativeName(reinterpret_cast<const uint8_t *>(c.name), static_cast<uint32_t>(strlen(c.name))),
              c.safe)
        << c.name;
}
