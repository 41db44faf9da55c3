// The recovery journal's names: the writer and the reader share one rule
// (JournalHoldsName), so that whatever JournalFinish writes ParseJournal
// reads back, and a name one refuses the other refuses too. Names of every
// length and script, as a sweep of a user's "data" folder can meet them.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "payload/format/digest160.h"
#include "payload/format/grow_buffer.h"
#include "payload/txn/txn_journal.h"

namespace {

// Characters of one script each, as UTF-8.
const std::vector<std::vector<std::string>> kScripts = {
    {"a", "Z", "0", "_", "-", " ", ".", "~"},          // ASCII, with the characters Windows trims
    {"\xC3\xA9", "\xC3\x9F", "\xC5\x93", "\xCE\xA9"},  // two bytes: é ß œ Ω
    {"\xE6\x9B\xB2", "\xE3\x81\x82", "\xED\x95\x9C"},  // three bytes: CJK, kana, hangul
    {"\xF0\x9F\x8E\xB5", "\xF0\xA0\x80\x80"},          // four bytes: outside the BMP
};

// A relative name below "data" of about `bytes` bytes, in components of the
// given scripts, some of them nested.
std::string MakeName(std::mt19937 &random, size_t bytes) {
  std::string name = "data\\";
  while (name.size() < bytes) {
    const auto &script = kScripts[random() % kScripts.size()];
    name += script[random() % script.size()];
    if (random() % 23 == 0 && name.back() != '\\') name += random() % 2 ? "\\" : "/";
  }
  return name;
}

// A journal made by hand around one swept entry: what the reader makes of
// a name whatever the writer would do.
std::string HandMadeJournal(const std::string &name) {
  GrowBuffer b;
  GrowInit(&b);
  const uint8_t kind = kJournalSwept;
  GrowAppend(&b, "QnTxnJn2", 8);
  GrowAppendVarint(&b, 4242);
  GrowAppendVarint(&b, 1);
  GrowAppend(&b, &kind, 1);
  GrowAppendVarint(&b, 6);
  GrowAppendVarint(&b, static_cast<uint32_t>(name.size()));
  GrowAppend(&b, name.data(), static_cast<uint32_t>(name.size()));
  GrowAppendVarint(&b, 0);
  uint8_t digest[kDigestSize];
  Digest160(b.data, b.size, digest);
  GrowAppend(&b, digest, kDigestSize);
  std::string bytes(reinterpret_cast<const char *>(b.data), b.size);
  GrowRelease(&b);
  return bytes;
}

bool ReaderTakes(const std::string &journal) {
  JournalContents contents;
  return ParseJournal(reinterpret_cast<const uint8_t *>(journal.data()), static_cast<uint32_t>(journal.size()),
                      &contents);
}

struct Written {
  uint8_t kind;
  uint32_t index;
  std::string name;
  bool oldExisted;
  uint32_t size;
  std::string digest;
};

TEST(JournalNames, WhateverTheWriterFinishesTheReaderReadsBack) {
  std::mt19937 random(33);
  size_t journals = 0, names = 0, refused = 0;
  const size_t lengths[] = {1, 254, 255, 256, 263, 300, 512, kMaxJournalName - 3, kMaxJournalName,
                            kMaxJournalName + 1, kMaxJournalName + 40};
  for (int round = 0; round < 3000; round++) {
    JournalWriter w;
    JournalInit(&w);
    std::vector<Written> entries;
    std::vector<std::string> directories;
    bool holdsAll = true;
    int count = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < count; i++) {
      size_t length = random() % 3 ? random() % (kMaxJournalName + 60) : lengths[random() % std::size(lengths)];
      std::string name = MakeName(random, length);
      bool holds = JournalHoldsName(name.c_str());
      // The writer's and the reader's rule are one: a name alone in a
      // journal made by hand is read exactly when the writer holds it.
      ASSERT_EQ(ReaderTakes(HandMadeJournal(name)), holds) << name.size() << " bytes: " << name;
      holdsAll = holdsAll && holds;
      names++;
      uint32_t index = 2 * static_cast<uint32_t>(entries.size() + directories.size());
      switch (random() % 3) {
        case 0: {
          uint8_t digest[kDigestSize];
          Digest160(name.data(), name.size(), digest);
          Written e{kJournalSwap, index, name, random() % 2 == 0, static_cast<uint32_t>(random()),
                    std::string(reinterpret_cast<const char *>(digest), kDigestSize)};
          EXPECT_EQ(JournalAddSwap(&w, e.index, name.c_str(), e.oldExisted, e.size, digest), holds);
          if (holds) entries.push_back(e);
          break;
        }
        case 1:
          EXPECT_EQ(JournalAddSwept(&w, index, name.c_str()), holds);
          if (holds) entries.push_back(Written{kJournalSwept, index, name, true, 0, ""});
          break;
        default:
          EXPECT_EQ(JournalAddDirectory(&w, name.c_str()), holds);
          if (holds) directories.push_back(name);
      }
    }
    GrowBuffer bytes;
    GrowInit(&bytes);
    bool finished = JournalFinish(&w, 0x7FFFFFFFu, &bytes);
    JournalRelease(&w);
    EXPECT_EQ(finished, holdsAll) << "a journal with a refused name must not be written";
    if (!finished) {
      refused++;
      GrowRelease(&bytes);
      continue;
    }
    journals++;
    JournalContents c;
    ASSERT_TRUE(ParseJournal(bytes.data, bytes.size, &c)) << "round " << round;
    EXPECT_EQ(c.processId, 0x7FFFFFFFu);
    ASSERT_EQ(c.entryCount, entries.size());
    for (const Written &want : entries) {
      JournalEntry got;
      ASSERT_TRUE(ReadJournalEntry(&c.entries, c.format, &got));
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_EQ(got.index, want.index);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(got.name), got.nameLength), want.name);
      if (want.kind == kJournalSwap) {
        EXPECT_TRUE(got.identified);
        EXPECT_EQ(got.oldExisted, want.oldExisted);
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(got.digest), kDigestSize), want.digest);
      }
    }
    ASSERT_EQ(c.directoryCount, directories.size());
    for (const std::string &want : directories) {
      const uint8_t *name;
      uint32_t length;
      ASSERT_TRUE(ReadJournalDirectory(&c.directories, &name, &length));
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(name), length), want);
    }
    GrowRelease(&bytes);
  }
  printf("journal names: %zu names, %zu journals read back, %zu refused whole\n", names, journals, refused);
  EXPECT_GT(journals, 100u);
  EXPECT_GT(refused, 100u);
}

// Names a sweep can meet that no journal may hold: each is refused by the
// writer and by the reader alike.
TEST(JournalNames, NamesOutsideTheTargetAreRefusedByBoth) {
  const std::string cases[] = {
      "",       "\\data\\x", "data\\..\\..\\x", "data\\a:stream", "C:\\x",  "data\\con.txt", "data\\x.",
      "data\\x ", std::string("data\\a\0b", 8), std::string(kMaxJournalName + 1, 'n'),
  };
  for (const std::string &name : cases) {
    EXPECT_FALSE(JournalHoldsName(reinterpret_cast<const uint8_t *>(name.data()), static_cast<uint32_t>(name.size())))
        << name;
    EXPECT_FALSE(ReaderTakes(HandMadeJournal(name))) << name;
  }
  EXPECT_TRUE(ReaderTakes(HandMadeJournal(std::string(kMaxJournalName, 'n'))));
}

}  // namespace
