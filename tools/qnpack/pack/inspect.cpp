/*
 * Builds the "inspect" report. DescribeInstaller finds the payload, prints the trailer and header
 * fields and decodes the body once. DescribeBody then reports the digest and compression fields,
 * and DescribeDecoded goes on to the address list, the full entry list or the delta description.
 * Each step appends what it could read and, at the first fault, sets *problem and returns false,
 * so the report shows everything up to that point. The entry and list loops collect their lines
 * locally and append them after the summary line, so the counts come first.
 */
#include "pack/inspect.h"

#include <stdio.h>
#include <string.h>

#include "common/result_codes.h"
#include "io/hex_text.h"
#include "pack/payload_view.h"
#include "payload/delta/delta_patch.h"
#include "payload/delta/dict_patch.h"
#include "payload/delta/pe_patch.h"
#include "payload/delta/region_patch.h"
#include "payload/format/archive_format.h"
#include "payload/format/byte_reader.h"
#include "payload/format/decode.h"
#include "payload/format/digest160.h"
#include "payload/format/payload_format.h"
#include "payload/txn/safe_name.h"
#include "web/address_list.h"

namespace {

std::string Num(uint64_t v) { return std::to_string(v); }

// Lower-case hex with a prefix: 255 gives "0xff".
std::string Hex32(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", v);
  return text;
}

void Line(std::string *report, const std::string &text) {
  report->append(text);
  report->push_back('\n');
}

// The loop below reads lengths without bounds checks, relying on ParseAddressList having accepted
// the same bytes.
bool DescribeAddressList(const uint8_t *bytes, uint32_t size, std::string *report, std::string *problem) {
  const char *address = nullptr;
  if (ParseAddressList(bytes, size, &address) != 0) {
    *problem = "the web installer's address list is malformed";
    return false;
  }
  uint32_t count = LoadLe32(bytes);
  Line(report, "address list: " + Num(count) + (count == 1 ? " address" : " addresses") +
                   "; the installer downloads from address " + (count >= 2 ? "2" : "1"));
  uint32_t at = 4;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t length = LoadLe32(bytes + at);
    // The stored length includes the terminating zero, so length - 1 bytes are shown; for "ab" the
    // length is 3 and at moves on by 4 + 3 = 7.
    Line(report, "  " + Num(i + 1) + ": " + PrintableName(bytes + at + 4, length - 1));
    at += 4 + length;
  }
  return true;
}

// start is remembered so the digest covers exactly the bytes the loop walked. On a malformed
// entry, the lines gathered so far are still appended.
bool DescribeEntries(ByteReader *r, const uint8_t digest[kDigestSize], std::string *report, std::string *problem) {
  const uint8_t *start = r->cursor;
  uint32_t count = 0;
  uint64_t total = 0;
  std::string lines;
  while (!ReaderIsEmpty(r)) {
    ArchiveEntry e;
    if (ReadArchiveEntry(r, &e) != 0) {
      *problem = "entry " + Num(count + 1) + " is malformed or truncated";
      report->append(lines);
      return false;
    }
    lines += "  " + Num(e.size) + "\t" + PrintableName(e.name, e.nameLength) + "\n";
    // An unsafe name is only marked, not treated as a failure, so every entry is still listed.
    if (!IsSafeRelativeName(e.name, e.nameLength)) lines += "    (unsafe name: the installer would write outside its directory)\n";
    count++;
    total += e.size;
  }
  Line(report, "entries: " + Num(count) + ", " + Num(total) + " bytes of file data");
  report->append(lines);
  uint8_t actual[kDigestSize];
  Digest160(start, static_cast<size_t>(r->cursor - start), actual);
  bool good = memcmp(actual, digest, kDigestSize) == 0;
  Line(report, std::string("entry sequence digest: ") + (good ? "good" : "BAD"));
  if (!good) *problem = "the entry sequence does not match the archive digest";
  return good;
}

bool DescribeDelta(ByteReader *r, std::string *report, std::string *problem) {
  uint32_t listLength;
  ByteReader list;
  if (!ReadVarint(r, &listLength) || !TakeRange(r, listLength, &list)) {
    *problem = "the old-file list is truncated";
    return false;
  }
  std::string lines;
  uint32_t count = 0;
  uint64_t total = 0;
  while (!ReaderIsEmpty(&list)) {
    OldFileRecord f;
    if (ReadOldFileRecord(&list, &f) != 0) {
      report->append(lines);
      *problem = "old-file record " + Num(count + 1) + " is malformed";
      return false;
    }
    lines += "  " + Num(f.size) + "\t" + HexBytes(f.digest, kDigestSize, "") + "  " +
             PrintableName(f.name, f.nameLength) + "\n";
    count++;
    total += f.size;
  }
  Line(report, "old-file list: " + Num(count) + " files, " + Num(total) + " bytes (" + Num(listLength) +
                   " bytes of list)");
  report->append(lines);

  // patch is a copy, so r stays at the start of the patch: ReaderRemaining(r) later gives the
  // whole patch size, and patch.cursor - r->cursor gives the size of the maps.
  ByteReader patch = *r;
  if (IsDictionaryPatch(patch)) {
    DictPatchHeader d;
    if (!ReadDictionaryPatchHeader(&patch, &d)) {
      *problem = "the header of the QNLZDIC1 patch is malformed";
      return false;
    }
    Line(report, "patch kind: QNLZDIC1 (coded with the old files as dictionary), " + Num(d.mapCount) +
                     " mapped images; old size " + Num(d.oldSize) + ", new size " + Num(d.newSize) + ", " +
                     Num(ReaderRemaining(&patch)) + " bytes of LZMA properties and stream");
    // The summary line is printed before this check, so the sizes are shown even when the
    // properties are missing.
    if (ReaderRemaining(&patch) < kLzmaPropsSize) {
      *problem = "the LZMA properties of the QNLZDIC1 patch are missing";
      return false;
    }
    return true;
  }
  if (IsRegionPatch(patch)) {
    RegionPatchHeader g;
    if (!ReadRegionPatchHeader(&patch, &g)) {
      *problem = "the header of the QNRGMIX1 patch is malformed";
      return false;
    }
    Line(report, "patch kind: QNRGMIX1 (aligned, or coded with the old files as dictionary, file by file), " +
                     Num(g.mapCount) + " mapped images; old size " + Num(g.oldSize) + ", new size " +
                     Num(g.newSize) + ", " + Num(g.count) + " regions");
    return true;
  }
  // Tried in order: dictionary, region, predicting, plain. A QNPEREF1 patch is maps followed by an
  // inner patch, which is read below with the same header code as a plain patch.
  if (IsPredictingPatch(patch)) {
    uint32_t maps, mostSteps;
    if (!SkipPredictionMaps(&patch, &maps, &mostSteps)) {
      *problem = "the address maps of the QNPEREF1 patch are malformed";
      return false;
    }
    Line(report, "patch kind: QNPEREF1 (predicts moved references in executables), " + Num(maps) +
                     " mapped images, " + Num(patch.cursor - r->cursor) + " bytes of maps; inner patch:");
  } else {
    Line(report, "patch kind: GBSDIF42 (plain)");
  }
  DeltaPatchHeader h;
  if (!ReadDeltaPatchHeader(&patch, &h)) {
    *problem = "the patch header is unreadable";
    return false;
  }
  // A wrong tag is still printed, marked "(WRONG)", before the function fails.
  bool tagGood = memcmp(h.tag, kDeltaPatchTag, sizeof h.tag) == 0;
  Line(report, "patch: " + Num(ReaderRemaining(r)) + " bytes, tag " + PrintableName(h.tag, sizeof h.tag) +
                   (tagGood ? "" : " (WRONG)") + ", old size " + Num(h.oldSize) + ", old checksum " +
                   Hex32(h.oldChecksum) + ", new size " + Num(h.newSize));
  if (!tagGood) {
    *problem = "the patch tag is not GBSDIF42";
    return false;
  }
  // set is a separate copy, so reading the counts for display does not move patch; StreamSetInit
  // then parses again from patch.cursor.
  ByteReader set = patch;
  uint32_t version, streams;
  if (!ReadVarint(&set, &version) || !ReadVarint(&set, &streams)) {
    *problem = "the patch stream set is unreadable";
    return false;
  }
  std::string sizes;
  // The loop is capped at kStreamSetMaxCount, so a huge count in a damaged patch cannot run long;
  // it stops at the first size it cannot read.
  for (uint32_t i = 0; i < streams && i < kStreamSetMaxCount; i++) {
    uint32_t n;
    if (!ReadVarint(&set, &n)) break;
    sizes += " " + Num(n);
  }
  Line(report, "stream set: version " + Num(version) + ", " + Num(streams) + " sub-streams of" + sizes + " bytes");
  StreamSet s;
  // The patch needs at least kDeltaStreamCount sub-streams.
  if (!StreamSetInit(&s, patch.cursor, ReaderRemaining(&patch)) || s.count < kDeltaStreamCount) {
    *problem = "the patch stream set is malformed";
    return false;
  }
  return true;
}

bool DescribeBody(const PayloadView &v, int decodeResult, std::string *report, std::string *problem) {
  // The digest state comes only from the decode result: kResultPayloadDigest means a mismatch, and
  // any other result means the digest matched.
  bool digestGood = decodeResult != kResultPayloadDigest;
  Line(report, "body: " + Num(v.bodyLength) + " bytes, digest " + (digestGood ? "good" : "BAD"));
  if (!digestGood) {
    *problem = "the body digest does not match";
    return false;
  }
  ByteReader fields;
  // The body starts with its digest, and the fields follow it; DescribeInstaller has already made
  // sure bodyLength is at least kDigestSize.
  ReaderInit(&fields, v.body + kDigestSize, v.bodyLength - kDigestSize);
  uint32_t decodedSize = 0, filter = 0;
  if (!ReadVarint(&fields, &decodedSize) || !ReadVarint(&fields, &filter)) {
    *problem = "the body's size and filter fields are unreadable";
    return false;
  }
  std::string filterText = filter == kFilterNone ? " (none)" : filter == kFilterX86 ? " (x86)" : " (unknown)";
  // A size of 0 marks a stored body, whose remaining bytes are the archive itself. When the size
  // is nonzero but the properties are cut short, no "decoded" line is printed.
  if (decodedSize == 0) {
    Line(report, "decoded: " + Num(ReaderRemaining(&fields)) + " bytes stored, filter " + Num(filter) + filterText);
  } else if (ReaderRemaining(&fields) >= kLzmaPropsSize) {
    const uint8_t *p = fields.cursor;
    // The first properties byte packs lc, lp and pb as (pb * 5 + lp) * 9 + lc; for example 0x5D
    // (93) gives lc 3, lp 0, pb 2. The next four bytes are the dictionary size, little-endian.
    Line(report, "decoded: " + Num(decodedSize) + " bytes, LZMA properties " + HexBytes(p, kLzmaPropsSize, " ") +
                     " (lc " + Num(p[0] % 9) + ", lp " + Num(p[0] / 9 % 5) + ", pb " + Num(p[0] / 45) +
                     ", dictionary " + Num(LoadLe32(p + 1)) + " bytes), filter " + Num(filter) + filterText);
  }
  // The fields are reported first, even when decoding later failed.
  if (decodeResult == 0) return true;
  *problem = "decoding the body failed with result " + Num(decodeResult);
  return false;
}

bool DescribeDecoded(uint32_t flags, const GrowBuffer &decoded, std::string *report, std::string *problem) {
  // A web installer's decoded payload is an address list, not an archive.
  if (flags & kFlagWebInstaller) return DescribeAddressList(decoded.data, decoded.size, report, problem);
  ByteReader r;
  ReaderInit(&r, decoded.data, decoded.size);
  ArchiveHeader h;
  if (!ReadArchiveHeader(&r, &h)) {
    *problem = "the archive header is truncated";
    return false;
  }
  if (h.type == kArchiveFull) {
    Line(report, "archive: full (0x201), digest " + HexBytes(h.digest, kDigestSize, ""));
    return DescribeEntries(&r, h.digest, report, problem);
  }
  if (h.type == kArchiveDelta) {
    Line(report, "archive: delta (0x101), digest of the new entry sequence " + HexBytes(h.digest, kDigestSize, ""));
    return DescribeDelta(&r, report, problem);
  }
  Line(report, "archive: unknown type " + Hex32(h.type));
  *problem = "unknown archive type";
  return false;
}

}  // namespace

// "\" is escaped too, so a real backslash cannot be mistaken for an escape: byte 0x09 becomes
// "\x09" and "a\b" becomes "a\x5cb". Bytes from 0x80 up pass through unchanged.
std::string PrintableName(const uint8_t *name, uint32_t length) {
  std::string out;
  for (uint32_t i = 0; i < length; i++) {
    uint8_t c = name[i];
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool DescribeInstaller(const uint8_t *bytes, uint64_t size, std::string *report, std::string *problem) {
  Line(report, "file: " + Num(size) + " bytes");
  PayloadView v;
  if (!LocatePayloadIn(bytes, size, &v, problem)) return false;
  Line(report, "trailer: at offset " + Num(v.trailerOffset) + ", payload of " + Num(v.payloadLength) +
                   " bytes at offset " + Num(v.payloadStart) + ", " + Num(v.bytesAfterTrailer) +
                   " bytes after the trailer");
  std::string kind = (v.flags & kFlagWebInstaller) ? "web installer" : "full or delta installer";
  if (v.flags & kFlagNoReplaceQuestion) kind += ", no replace question";
  Line(report, "header: length " + Num(v.headerLength) + ", flags " + Hex32(v.flags) + " (" + kind + ")");
  // This guard has to come before DescribeBody, which subtracts kDigestSize from bodyLength.
  if (v.bodyLength < kDigestSize) {
    *problem = "the body is shorter than its digest";
    return false;
  }
  // Decoding checks the digest first (kResultPayloadDigest), so the body is read once
  // for both; the report still shows the digest before what decoding found.
  GrowBuffer decoded;
  GrowInit(&decoded);
  int res = DecodePayloadBody(v.body, v.bodyLength, &decoded);
  bool ok = DescribeBody(v, res, report, problem) && DescribeDecoded(v.flags, decoded, report, problem);
  GrowRelease(&decoded);
  return ok;
}
