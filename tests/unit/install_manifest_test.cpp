// The install manifest of a portable install: what is written reads back,
// and anything else in its place (changed, cut, forged with names that leave
// the folder) reads as nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_strings.h"
#include "payload/format/digest160.h"
#include "payload/txn/install_manifest.h"
#include "txn_fake_system.h"

namespace {

using namespace archive_strings;

// One file as the manifest records it: its name bytes, plus the content whose size and digest are
// stored.
struct Listed {
  std::string name;
  std::string content;
};

// Builds a manifest through the writer API. Each entry carries the content's size and Digest160.
// The finished bytes are copied out before the buffer is released, and the flags default to
// portable.
std::string Write(const std::vector<Listed> &files, uint8_t flags = kManifestPortable) {
  ManifestWriter w;
  ManifestInit(&w);
  for (const Listed &f : files) {
    uint8_t digest[kDigestSize];
    Digest160(f.content.data(), f.content.size(), digest);
    EXPECT_TRUE(ManifestAdd(&w, reinterpret_cast<const uint8_t *>(f.name.data()), static_cast<uint32_t>(f.name.size()),
                            static_cast<uint32_t>(f.content.size()), digest));
  }
  GrowBuffer out;
  GrowInit(&out);
  EXPECT_TRUE(ManifestFinish(&w, flags, &out));
  std::string bytes(reinterpret_cast<const char *>(out.data), out.size);
  GrowRelease(&out);
  ManifestRelease(&w);
  return bytes;
}

// A body after the magic, sealed with its digest as the writer seals it.
std::string Sealed(const std::string &body) {
  // The magic is part of what is digested, so the trailing digest covers every byte before it.
  std::string all = "QnInstM1" + body;
  return all + Digest(all);
}

}  // namespace

// Names match in any case and with either separator, including a non-ASCII letter given in the
// other case. Partial paths and names with extra characters do not match. Content matches on size
// together with digest, so the right digest with the wrong size fails.
TEST(InstallManifest, WhatIsWrittenIsFoundByNameAndContent) {
  FakeSystem fs;
  fs.AddFile("C:\\T\\inst_files.dat", Write({{"QuarnelBeta.exe", "MZ client"}, {"data/Skin.dat", "skin"},
                                             {"data\\\xC3\xA4.pak", "umlaut"}}));
  InstalledFiles files;
  ASSERT_EQ(LoadInstalledFiles("C:\\T", fs.Ops(), &files), 0);
  EXPECT_TRUE(files.shared);
  EXPECT_EQ(files.count, 3u);
  // Names as Windows opens them: any case, either separator.
  for (const char *name : {"quarnelbeta.EXE", "data\\skin.dat", "data/\xC3\x84.pak"}) EXPECT_TRUE(ListsName(&files, name)) << name;
  for (const char *name : {"data", "skin.dat", "data\\skin.dat2", "data\\thesis.docx"})
    EXPECT_FALSE(ListsName(&files, name)) << name;
  uint8_t digest[kDigestSize];
  Digest160("skin", 4, digest);
  EXPECT_TRUE(ListsContent(&files, 4, digest));
  EXPECT_FALSE(ListsContent(&files, 5, digest));
  FreeInstalledFiles(&files);

  FakeSystem none;
  none.AddDirectory("C:\\T");
  // With no manifest present the load still succeeds and reports a folder that is not shared.
  ASSERT_EQ(LoadInstalledFiles("C:\\T", none.Ops(), &files), 0);
  EXPECT_FALSE(files.shared) << "no manifest: a folder of the installer's own";
  FreeInstalledFiles(&files);
}

// The hand-built case fixes the layout: magic, a flag byte, a varint count, then for each entry a
// varint name length, the name, a varint size and a digest, and finally a digest of everything
// before it. Every malformed form must still load as a shared folder with no entries.
TEST(InstallManifest, AnythingButAWholeManifestReadsAsNothing) {
  std::string whole = Write({{"QuarnelBeta.exe", "MZ"}});
  std::string name = "QuarnelBeta.exe";
  std::string entry = Varint(static_cast<uint32_t>(name.size())) + name + Varint(2) + Digest("MZ");
  struct Case {
    const char *what;
    std::string bytes;
    bool parses;
  } cases[] = {
      {"as written", whole, true},
      {"the writer's layout by hand", Sealed(std::string(1, '\1') + Varint(1) + entry), true},
      {"no entries", Sealed(std::string(1, '\1') + Varint(0)), true},
      {"one byte changed", whole.substr(0, 10) + static_cast<char>(whole[10] ^ 1) + whole.substr(11), false},
      {"cut short", whole.substr(0, whole.size() - 1), false},
      {"empty", "", false},
      {"another magic", "QnInstM2" + whole.substr(8), false},
      {"an unknown flag", Sealed(std::string(1, '\3') + Varint(1) + entry), false},
      {"more entries counted than there are", Sealed(std::string(1, '\1') + Varint(2) + entry), false},
      {"a count far past the bytes", Sealed(std::string(1, '\1') + Varint(0xFFFFFFFFu) + entry), false},
      {"bytes left over", Sealed(std::string(1, '\1') + Varint(1) + entry + "x"), false},
      {"a name that climbs out", Sealed(std::string(1, '\1') + Varint(1) + Varint(9) + "../x.dll" + "!" + Varint(0) +
                                        Digest("")), false},
      {"an absolute name", Sealed(std::string(1, '\1') + Varint(1) + Varint(8) + "C:\\x.dll" + Varint(0) + Digest("")),
       false},
      {"a device name", Sealed(std::string(1, '\1') + Varint(1) + Varint(3) + "NUL" + Varint(0) + Digest("")), false},
      {"a NUL in a name", Sealed(std::string(1, '\1') + Varint(1) + Varint(3) + std::string("a\0b", 3) + Varint(0) +
                                 Digest("")), false},
      {"a name of 256 bytes", Sealed(std::string(1, '\1') + Varint(1) + Varint(256) + std::string(256, 'a') + Varint(0) +
                                     Digest("")), false},
      {"a name of 255 bytes", Sealed(std::string(1, '\1') + Varint(1) + Varint(255) + std::string(255, 'a') + Varint(0) +
                                     Digest("")), true},
  };
  // Name rules shown by the cases: 255 bytes parse and 256 do not; names that climb out of the
  // folder, absolute names, device names and names with a NUL are rejected.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ManifestContents contents;
    bool parsed = ParseManifest(reinterpret_cast<const uint8_t *>(c.bytes.data()),
                                static_cast<uint32_t>(c.bytes.size()), &contents);
    EXPECT_EQ(parsed, c.parses);
    FakeSystem fs;
    fs.AddFile("C:\\T\\inst_files.dat", c.bytes);
    InstalledFiles files;
    ASSERT_EQ(LoadInstalledFiles("C:\\T", fs.Ops(), &files), 0);
    EXPECT_TRUE(files.shared) << "a manifest there, whole or not, makes the folder a shared one";
    // When parsing fails the load keeps no entries at all, rather than a partial list.
    EXPECT_EQ(files.count, parsed ? contents.count : 0u);
    FreeInstalledFiles(&files);
  }
}
