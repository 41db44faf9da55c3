// The recovery journal reader on arbitrary bytes, once as they come (the
// digest check must refuse almost all of them) and once sealed with a correct
// digest behind a correct magic, so that the records themselves are reached.
// Everything read must lie inside the input and name a file inside the
// target; what was read, written again, must read back the same. Recovery
// then runs on the sealed journal in a folder with a directory link, a file
// link and files of its own: it must change nothing outside the folder nor
// through either link.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "payload/txn/transaction.h"
#include "payload/txn/txn_journal.h"
#include "sealed_file_fuzz.h"
#include "txn_fake_system.h"

static std::string Name(const uint8_t *p, uint32_t n) { return std::string(reinterpret_cast<const char *>(p), n); }

// Reads the journal; when whole, writes what it read into a new one.
static bool Copy(const std::string &bytes, GrowBuffer *out) {
  JournalContents c;
  if (!ParseJournal(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &c)) return false;
  JournalWriter w;
  JournalInit(&w);
  for (uint32_t i = 0; i < c.entryCount; i++) {
    JournalEntry e;
    if (!ReadJournalEntry(&c.entries, c.format, &e)) abort();
    RequireSafeNameWithinInput(e.name, e.nameLength, bytes);
    std::string name = Name(e.name, e.nameLength);
    if (e.kind == kJournalSwept) {
      if (!JournalAddSwept(&w, e.index, name.c_str())) abort();
    } else {
      // A first-format entry is written again as the second format's with
      // a zero digest; what it reads back as must then stay the same.
      static const uint8_t kNoDigest[kDigestSize] = {};
      if (e.identified) RequireWithinInput(e.digest, kDigestSize, bytes);
      if (!JournalAddSwap(&w, e.index, name.c_str(), e.oldExisted, e.size, e.identified ? e.digest : kNoDigest))
        abort();
    }
  }
  for (uint32_t i = 0; i < c.directoryCount; i++) {
    const uint8_t *name;
    uint32_t length;
    if (!ReadJournalDirectory(&c.directories, &name, &length)) abort();
    RequireSafeNameWithinInput(name, length, bytes);
    if (!JournalAddDirectory(&w, Name(name, length).c_str())) abort();
  }
  if (!JournalFinish(&w, c.processId, out)) abort();
  JournalRelease(&w);
  return true;
}

static bool Through(const std::string &path, const char *below) {
  std::string p = FakeSystem::Fold(path), b = FakeSystem::Fold(below) + "\\";
  return p.compare(0, b.size(), b) == 0;
}

static void Recover(const std::string &journal) {
  FakeSystem fs;
  fs.AddDirectory("C:\\T\\lnk", /*reparsePoint=*/true);
  fs.AddFile("C:\\T\\lnk\\a.txt", "outside");
  fs.AddFileLink("C:\\T\\b.txt", "outside");
  fs.AddFile("C:\\T\\a.txt", "a");
  fs.AddFile("C:\\T\\sub\\c.txt", "c");
  fs.AddFile("C:\\T\\~TMP_0_1~", "old");
  fs.AddFile("C:\\T\\~TMP_journal~", journal);
  TxnRecover("C:\\T", fs.Ops());
  for (const FakeOp &op : fs.log) {
    for (const std::string &path : {op.path, op.to}) {
      if (path.empty()) continue;
      if (!Through(path, "C:\\T") || Through(path, "C:\\T\\lnk") || FakeSystem::Fold(path) == FakeSystem::Fold("C:\\T\\b.txt"))
        abort();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  GrowBuffer out;
  GrowInit(&out);
  Copy(std::string(reinterpret_cast<const char *>(data), size), &out);
  GrowRelease(&out);

  // Both formats: the first byte chooses, the rest is the body.
  if (size == 0) return 0;
  std::string sealed = SealWithDigest(data[0] & 1 ? "QnTxnJn2" : "QnTxnJn1", data + 1, size - 1);
  Recover(sealed);
  RequireStableRewrite(sealed, Copy);
  return 0;
}
