#include "release/release_index.h"

#include <stdio.h>
#include <string.h>

#include "io/hex_text.h"
#include "release/json_reader.h"

namespace {

const char kBaseName[] = "QuarnelBetaSetup";
const int kIndexFormat = 1;

std::string Hex(const uint8_t digest[kDigestSize]) { return HexBytes(digest, kDigestSize); }

// Below this a ratio's "%.3f" text fits the index's number field.
const double kLargestRatio = 1e6;

std::string RatioText(double ratio) {
  char text[32];
  snprintf(text, sizeof text, "%.3f", ratio);
  return text;
}

void Member(std::string *out, const char *key, const std::string &value, bool last = false) {
  out->append("      ");
  AppendJsonString(out, key);
  out->append(": ");
  AppendJsonString(out, value);
  out->append(last ? "\n" : ",\n");
}

void NumberMember(std::string *out, const char *key, const std::string &number, bool last = false) {
  out->append("      ");
  AppendJsonString(out, key);
  out->append(": " + number + (last ? "\n" : ",\n"));
}

void AppendFile(std::string *out, const SetFile &f) {
  out->append("    {\n");
  if (f.dropped.empty()) Member(out, "name", f.name);
  Member(out, "kind", f.kind);
  NumberMember(out, "size", std::to_string(f.size));
  if (f.dropped.empty()) Member(out, "sha256", f.sha256);
  Member(out, "installs", Hex(f.installs));
  if (f.kind == "delta") {
    Member(out, "requires", Hex(f.required));
    Member(out, "from_version", f.fromVersion);
  }
  if (f.kind == "web") Member(out, "url", f.url);
  if (!f.dropped.empty()) Member(out, "dropped", f.dropped);
  NumberMember(out, "ratio", RatioText(f.ratio), true);
  out->append("    }");
}

bool TextField(const JsonValue &v, const char *key, std::string *out) {
  const JsonValue *m = JsonMember(v, key);
  if (!m || m->type != JsonValue::kString) return false;
  *out = m->text;
  return true;
}

bool IdentityField(const JsonValue &v, const char *key, uint8_t out[kDigestSize]) {
  std::string text;
  return TextField(v, key, &text) && ParseHexBytes(text, out, kDigestSize);
}

bool ReadFile(const JsonValue &v, bool dropped, SetFile *f) {
  const JsonValue *size = JsonMember(v, "size");
  const JsonValue *ratio = JsonMember(v, "ratio");
  // A size is a whole byte count that a uint64_t holds (2^64 itself is the
  // first double past it); anything else is a damaged index, not a number to
  // convert. A ratio of two sizes is never negative, and one past a million
  // would not even write back in the index's three-decimal form.
  if (!TextField(v, "kind", &f->kind) || !size || size->type != JsonValue::kNumber || !(size->number >= 0) ||
      !(size->number < 18446744073709551616.0) || size->number != static_cast<double>(static_cast<uint64_t>(size->number)) ||
      !ratio || ratio->type != JsonValue::kNumber || !(ratio->number >= 0) || !(ratio->number < kLargestRatio) ||
      !IdentityField(v, "installs", f->installs))
    return false;
  f->size = static_cast<uint64_t>(size->number);
  f->ratio = ratio->number;
  if (dropped ? !TextField(v, "dropped", &f->dropped)
              : !TextField(v, "name", &f->name) || !TextField(v, "sha256", &f->sha256))
    return false;
  if (f->kind == "delta")
    return IdentityField(v, "requires", f->required) && TextField(v, "from_version", &f->fromVersion);
  if (f->kind == "web") return TextField(v, "url", &f->url);
  return f->kind == "full" && !dropped;
}

const SetFile *FileOfKind(const ReleaseIndex &index, const char *kind) {
  for (const SetFile &f : index.files)
    if (f.kind == kind && f.dropped.empty()) return &f;
  return nullptr;
}

std::string Percent(double ratio) { return std::to_string(static_cast<int>(ratio * 100 + 0.5)) + "%"; }

}  // namespace

std::string VersionForFileName(const std::string &version) {
  std::string out;
  for (char c : version) {
    bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                 c == '-' || c == '+' || c == '_';
    out += plain ? c : '_';
  }
  return out.empty() ? "unknown" : out;
}

std::string FullInstallerName(const std::string &version) {
  return std::string(kBaseName) + "-" + VersionForFileName(version) + ".exe";
}

std::string WebInstallerName(const std::string &version) {
  return std::string(kBaseName) + "-" + VersionForFileName(version) + "-web.exe";
}

std::string DeltaInstallerName(const std::string &version, const std::string &fromLabel) {
  return std::string(kBaseName) + "-" + VersionForFileName(version) + "-from-" + VersionForFileName(fromLabel) +
         ".exe";
}

bool KeepDelta(uint64_t deltaSize, uint64_t fullSize, double maxRatio) {
  return static_cast<double>(deltaSize) <= maxRatio * static_cast<double>(fullSize);
}

std::string IndexJson(const ReleaseIndex &index) {
  std::string out = "{\n";
  out += "  \"format\": " + std::to_string(kIndexFormat) + ",\n";
  out += "  \"product_version\": ";
  AppendJsonString(&out, index.productVersion);
  out += ",\n  \"installs\": \"" + Hex(index.installs) + "\",\n";
  out += "  \"files\": [\n";
  bool first = true;
  for (const SetFile &f : index.files) {
    if (!f.dropped.empty()) continue;
    if (!first) out += ",\n";
    first = false;
    AppendFile(&out, f);
  }
  out += "\n  ],\n  \"dropped_deltas\": [";
  first = true;
  for (const SetFile &f : index.files) {
    if (f.dropped.empty()) continue;
    out += first ? "\n" : ",\n";
    first = false;
    AppendFile(&out, f);
  }
  out += first ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

bool ParseIndexJson(const std::string &text, ReleaseIndex *index, std::string *error) {
  JsonValue root;
  if (!ParseJson(text, &root, error)) return false;
  const JsonValue *format = JsonMember(root, "format");
  if (!format || format->type != JsonValue::kNumber || format->number != kIndexFormat) {
    *error = "not a release index of format " + std::to_string(kIndexFormat);
    return false;
  }
  index->files.clear();
  const JsonValue *files = JsonMember(root, "files");
  const JsonValue *dropped = JsonMember(root, "dropped_deltas");
  if (!TextField(root, "product_version", &index->productVersion) ||
      !IdentityField(root, "installs", index->installs) || !files || files->type != JsonValue::kArray || !dropped ||
      dropped->type != JsonValue::kArray) {
    *error = "the index lacks product_version, installs, files or dropped_deltas";
    return false;
  }
  for (const JsonValue *list : {files, dropped}) {
    for (const JsonValue &v : list->items) {
      SetFile f;
      if (!ReadFile(v, list == dropped, &f)) {
        *error = "entry " + std::to_string(index->files.size() + 1) + " of the index is incomplete";
        return false;
      }
      index->files.push_back(f);
    }
  }
  if (!FileOfKind(*index, "full")) {
    *error = "the index names no full installer";
    return false;
  }
  return true;
}

std::string SummaryTable(const ReleaseIndex &index, const std::vector<double> &seconds) {
  std::string out;
  char line[512];
  snprintf(line, sizeof line, "%-28s %-6s %12s %7s %9s  %s\n", "version", "kind", "size", "ratio", "time", "file");
  out += line;
  for (size_t i = 0; i < index.files.size(); i++) {
    const SetFile &f = index.files[i];
    std::string version = f.kind == "delta" ? f.fromVersion + " -> " + index.productVersion : index.productVersion;
    std::string file = f.dropped.empty() ? f.name : "(not kept: " + f.dropped + ")";
    snprintf(line, sizeof line, "%-28s %-6s %12llu %7s %8.1fs  %s\n", version.c_str(), f.kind.c_str(),
             static_cast<unsigned long long>(f.size), RatioText(f.ratio).c_str(), i < seconds.size() ? seconds[i] : 0.0,
             file.c_str());
    out += line;
  }
  return out;
}

SetChoice ChooseSetFile(const ReleaseIndex &index, const uint8_t *identity, const std::string &missingWhy) {
  const SetFile *full = FileOfKind(index, "full");
  SetChoice c = {"full", full, ""};
  if (!identity) {
    c.why = missingWhy;
    return c;
  }
  std::string id = Hex(identity);
  if (memcmp(identity, index.installs, kDigestSize) == 0) {
    c.kind = "none";
    c.file = nullptr;
    c.why = "the client already has version " + index.productVersion + " (identity " + id + ")";
    return c;
  }
  for (const SetFile &f : index.files) {
    if (f.kind != "delta" || memcmp(f.required, identity, kDigestSize) != 0) continue;
    if (!f.dropped.empty()) {
      c.why = "the delta from version " + f.fromVersion + " (identity " + id + ") was " + Percent(f.ratio) +
              " of the full installer and not kept: " + f.dropped;
      return c;
    }
    c.kind = "delta";
    c.file = &f;
    c.why = "the client has version " + f.fromVersion + " (identity " + id + "), which this delta updates to " +
            index.productVersion;
    return c;
  }
  c.why = "no delta of this set starts from the client's identity " + id + " (an unknown version)";
  return c;
}
