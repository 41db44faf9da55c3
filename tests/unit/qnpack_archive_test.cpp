// Archives, address lists and installer images written by the release tool,
// read back with the installer's readers and described by "inspect".
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "io/payload_body.h"
#include "pack/archive_writer.h"
#include "pack/inspect.h"
#include "pack/installer_writer.h"
#include "payload/format/archive_format.h"
#include "payload/format/byte_reader.h"
#include "payload/format/digest160.h"
#include "payload/format/payload_format.h"
#include "web/address_list.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Builds the entry sequence an archive stores: for each file, its entry header and then its
// content, back to back in the given order.
Bytes Sequence(const std::vector<std::pair<std::string, std::string>> &files) {
  Bytes seq;
  for (auto &f : files) {
    AppendEntryHeader(&seq, f.first, static_cast<uint32_t>(f.second.size()));
    seq.insert(seq.end(), f.second.begin(), f.second.end());
  }
  return seq;
}

// Lays out an installer image: 3000 filler bytes, the 4-byte payload header with the given flags,
// the compressed body, the 16-byte trailer, then the appended bytes. The trailer states 4 + body
// size, so it spans the header and the body but neither the filler nor what is appended.
Bytes Image(const Bytes &decoded, uint16_t flags, const Bytes &appended) {
  Bytes body;
  LzmaSettings s = DefaultLzmaSettings();
  s.dictionaryBytes = 1 << 16;
  EXPECT_EQ(BuildPayloadBody(decoded, 1, s, nullptr, &body), kLzmaEncodeOk);
  Bytes image(3000, 0x90);  // stands in for the stub
  uint8_t header[4], trailer[16];
  MakePayloadHeader(flags, header);
  MakePayloadTrailer(static_cast<uint32_t>(4 + body.size()), trailer);
  image.insert(image.end(), header, header + 4);
  image.insert(image.end(), body.begin(), body.end());
  image.insert(image.end(), trailer, trailer + 16);
  image.insert(image.end(), appended.begin(), appended.end());
  return image;
}

}  // namespace

TEST(ArchiveWriter, FullArchiveReadsBackEntryByEntry) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""}, {"a/b/c/deep.txt", "deep"}, {"\xC3\xA9t\xC3\xA9.txt", std::string(300, 'x')}};
  Bytes seq = Sequence(files), archive;
  BuildFullArchive(seq, &archive);
  ByteReader r;
  ReaderInit(&r, archive.data(), static_cast<uint32_t>(archive.size()));
  ArchiveHeader h;
  ASSERT_TRUE(ReadArchiveHeader(&r, &h));
  EXPECT_EQ(h.type, kArchiveFull);
  uint8_t digest[kDigestSize];
  // The header's digest must be Digest160 of the whole entry sequence.
  Digest160(seq.data(), seq.size(), digest);
  EXPECT_EQ(memcmp(h.digest, digest, kDigestSize), 0);
  // Entries must come back in the order they were written, with names and contents unchanged, and
  // nothing may remain after the last one.
  for (auto &f : files) {
    ArchiveEntry e;
    ASSERT_EQ(ReadArchiveEntry(&r, &e), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e.name), e.nameLength), f.first);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e.data), e.size), f.second);
  }
  EXPECT_TRUE(ReaderIsEmpty(&r));
}

TEST(ArchiveWriter, DeltaArchiveCarriesListThenPatch) {
  // In this test the patch bytes are only carried, never parsed.
  Bytes list, patch = {'G', 'B', 'S', 'D', 'I', 'F', '4', '2'}, archive;
  const std::string content = "old content";
  AppendOldFileRecord(&list, "bin/old.dll", reinterpret_cast<const uint8_t *>(content.data()),
                      static_cast<uint32_t>(content.size()));
  // The remaining bytes of the digest are zero; the check only needs them to be copied into the
  // header as given.
  uint8_t newDigest[kDigestSize] = {1, 2, 3};
  BuildDeltaArchive(newDigest, list, patch, &archive);
  ByteReader r;
  ReaderInit(&r, archive.data(), static_cast<uint32_t>(archive.size()));
  ArchiveHeader h;
  ASSERT_TRUE(ReadArchiveHeader(&r, &h));
  EXPECT_EQ(h.type, kArchiveDelta);
  EXPECT_EQ(memcmp(h.digest, newDigest, kDigestSize), 0);
  uint32_t listLength;
  ByteReader listReader;
  // A delta archive is the header, a varint list length, the list of old-file records, then the
  // patch up to the end. The checks walk it in that order.
  ASSERT_TRUE(ReadVarint(&r, &listLength));
  ASSERT_TRUE(TakeRange(&r, listLength, &listReader));
  OldFileRecord f;
  ASSERT_EQ(ReadOldFileRecord(&listReader, &f), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(f.name), f.nameLength), "bin/old.dll");
  // The record holds the old file's size and digest, not its content.
  EXPECT_EQ(f.size, content.size());
  uint8_t digest[kDigestSize];
  Digest160(content.data(), content.size(), digest);
  EXPECT_EQ(memcmp(f.digest, digest, kDigestSize), 0);
  EXPECT_TRUE(ReaderIsEmpty(&listReader));
  EXPECT_EQ(ReaderRemaining(&r), patch.size());
}

TEST(ArchiveWriter, AddressListPicksTheSecondOfSeveral) {
  struct Case {
    std::vector<std::string> urls;
    const char *chosen;
  };
  // With a single address, that address is chosen; with three, the second one is.
  const Case cases[] = {
      {{"http://one.example/a.exe"}, "http://one.example/a.exe"},
      {{"http://1", "https://2", "http://3"}, "https://2"},
  };
  for (const Case &c : cases) {
    Bytes list;
    BuildAddressList(c.urls, &list);
    const char *address = nullptr;
    ASSERT_EQ(ParseAddressList(list.data(), static_cast<uint32_t>(list.size()), &address), 0);
    EXPECT_STREQ(address, c.chosen);
  }
}

TEST(Inspect, DescribesAndChecksInstallerImages) {
  Bytes seq = Sequence({{"QuarnelBeta.exe", "MZ..."}, {"data/x", "12345"}}), archive, urls;
  BuildFullArchive(seq, &archive);
  BuildAddressList({"http://a.example/1", "http://b.example/2"}, &urls);
  // These 700 bytes are appended after the trailer, as signing adds them, and the report must
  // count them.
  Bytes signature(700, 0x30);  // bytes appended after signing

  struct Case {
    const char *what;
    Bytes image;
    bool good;
    std::vector<std::string> shown;
  };
  Bytes full = Image(archive, 0, signature);
  Bytes corrupt = full;
  // The 3000 filler bytes and the 4-byte header put the body at offset 3004, so this flips body
  // byte 30.
  corrupt[3000 + 4 + 30] ^= 0x40;  // inside the body, after its digest
  Bytes badSequence = archive;
  // Flipping the archive's last byte changes the last file's content. The digest in the archive
  // header then no longer matches, while the body built from it still carries a good digest of its
  // own.
  badSequence.back() ^= 1;
  // The web case uses flags 3 and has the address list as its body. The no-trailer case is 100
  // bytes without a trailer, and its report must still state the file size.
  std::vector<Case> cases = {
      {"full, signed afterwards", full, true,
       {"flags 0x0", "700 bytes after the trailer", "digest good", "archive: full", "5\tQuarnelBeta.exe",
        "5\tdata/x", "entry sequence digest: good"}},
      {"web", Image(urls, 3, Bytes()), true, {"web installer", "2 addresses", "address 2", "http://b.example/2"}},
      {"body corrupted", corrupt, false, {"digest BAD"}},
      {"entry sequence does not match its digest", Image(badSequence, 0, Bytes()), false,
       {"entry sequence digest: BAD"}},
      {"no trailer", Bytes(100, 0xAC), false, {"file: 100 bytes"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string report, problem;
    // The result must equal good, and a problem text must be given exactly when the image is bad.
    EXPECT_EQ(DescribeInstaller(c.image.data(), c.image.size(), &report, &problem), c.good) << problem;
    EXPECT_EQ(problem.empty(), c.good);
    // Each expected fragment only has to appear somewhere in the report. On a miss, the whole
    // report is printed.
    for (const std::string &s : c.shown) EXPECT_NE(report.find(s), std::string::npos) << s << " in\n" << report;
  }
}
