/*
 * Reads, writes and checks the JSON index of a release set, and picks the file a client gets.
 * IndexJson writes the kept files into "files" and the dropped deltas into "dropped_deltas".
 * ParseIndexJson reads those two lists back in the same order. It refuses duplicate keys and deep
 * nesting while parsing, then has ReadFile check each entry through FieldReader and CheckUnique
 * check the set as a whole. ChooseSetFile compares a client's identity with the index's own and
 * with each delta's "requires" identity. The name helpers build every file name of a set from one
 * base, made safe by VersionForFileName.
 */
#include "release/release_index.h"

#include <stdio.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "io/hex_text.h"

namespace {

// Shared prefix of every installer name the set holds, so full, web and delta names differ only in
// their suffix.
const char kBaseName[] = "QuarnelBetaSetup";
const int kIndexFormat = 1;

// Identities travel as lowercase hex of all kDigestSize bytes, the form that LowerHex later
// demands when reading.
std::string Hex(const uint8_t digest[kDigestSize]) { return HexBytes(digest, kDigestSize); }

// Below this a ratio's "%.3f" text fits the index's number field.
const double kLargestRatio = 1e6;

// Three decimals, rounded by printf: a ratio of 0.4567 is written as 0.457. The writer and the
// summary table both use it, so they agree.
std::string RatioText(double ratio) {
  char text[32];
  snprintf(text, sizeof text, "%.3f", ratio);
  return text;
}

// Quotes and backslashes escaped, control characters as \u00XX, every other
// byte as it is: the index keeps a version's UTF-8 readable.
void AppendJsonString(std::string *out, const std::string &text) {
  out->push_back('"');
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (u < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", u);
      out->append(esc);
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

// last leaves out the trailing comma, because JSON allows none after an object's final member.
void Member(std::string *out, const char *key, const std::string &value, bool last = false) {
  out->append("      ");
  AppendJsonString(out, key);
  out->append(": ");
  AppendJsonString(out, value);
  out->append(last ? "\n" : ",\n");
}

// number is written without quotes. The caller supplies text that is already valid JSON number
// syntax.
void NumberMember(std::string *out, const char *key, const std::string &number, bool last = false) {
  out->append("      ");
  AppendJsonString(out, key);
  out->append(": " + number + (last ? "\n" : ",\n"));
}

// Each member is written only when ReadFile expects it for this entry's kind and listing, so an
// index this writes parses back.
void AppendFile(std::string *out, const SetFile &f) {
  out->append("    {\n");
  // A dropped delta has no file in the folder, so it gets neither name nor sha256, only its reason
  // in "dropped".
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

using Json = nlohmann::json;

// Deeper than an index ever nests: refused while parsing, before a hostile
// file builds a tree of it.
const int kDeepestNesting = 8;

// Exactly digits characters, each 0-9 or a-f. Uppercase is refused, so one identity has only one
// spelling in an index.
bool LowerHex(const std::string &text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A name that opens a file inside the set's folder and nowhere else, on
// Linux and Windows alike: no separators, no "." or "..", no drive or stream
// colon, no control characters, no trailing dot or space (Windows drops
// them), and none of Windows' device names, which open devices whatever the
// folder or extension.
bool PlainFileName(const std::string &name) {
  // 255 is the longest name most file systems allow in one component. A trailing dot or space is
  // refused before the loop because Windows would strip it.
  if (name.empty() || name.size() > 255 || name == "." || name == ".." || name.back() == '.' || name.back() == ' ')
    return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || strchr("/\\:*?\"<>|", c)) return false;
  }
  // Device names are matched on the part before the first dot, so "nul.txt" and "con.tar.gz" are
  // refused along with "NUL".
  std::string stem = name.substr(0, name.find('.'));
  // Uppercases ASCII only, making the device check case-blind: "com1" becomes "COM1".
  for (char &c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char *d : kDevices)
    if (stem == d) return false;
  // COM0 to COM9 and LPT0 to LPT9. Longer stems such as "COM10" are ordinary names.
  bool numbered = stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
                  stem[3] >= '0' && stem[3] <= '9';
  // The index's own file name is refused, so no entry can point at, or be overwritten as, the
  // index itself.
  return !numbered && name != kIndexFileName;
}

// Reads one member of an object, naming the field in *error when it is
// missing or not of its form.
struct FieldReader {
  const Json &object;
  std::string where;  // "files[2]"
  std::string *error;

  // Prefixes the entry path: a bad size in the third file reports "files[2].size: not a whole
  // number of bytes", and a top-level key is reported bare.
  bool Fail(const char *key, const char *what) {
    *error = where + (where.empty() ? "" : ".") + key + ": " + what;
    return false;
  }
  const Json *Find(const char *key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }
  bool Text(const char *key, std::string *out) {
    const Json *v = Find(key);
    if (!v) return Fail(key, "missing");
    if (!v->is_string()) return Fail(key, "not a string");
    *out = v->get<std::string>();
    return true;
  }
  bool Identity(const char *key, uint8_t out[kDigestSize]) {
    std::string text;
    if (!Text(key, &text)) return false;
    // The hex is checked for length and lowercase before it is parsed, so a value that parses but
    // is spelled differently is still refused.
    if (!LowerHex(text, 2 * kDigestSize) || !ParseHexBytes(text, out, kDigestSize))
      return Fail(key, "not 40 lowercase hex digits");
    return true;
  }
  // Used for keys that belong only to other kinds. An extra key is an error rather than ignored,
  // so every accepted entry has exactly the shape AppendFile writes.
  bool Absent(const char *key) { return Find(key) ? Fail(key, "does not belong to this kind of entry") : true; }
};

// A size is a whole byte count that a uint64_t holds; anything else is a
// damaged index, not a number to convert. A ratio of two sizes is never
// negative, and one past a million would not write back in the index's
// three-decimal form.
bool ReadFile(const Json &v, const std::string &where, bool dropped, SetFile *f, std::string *error) {
  // where names the entry in errors. dropped tells whether it came from "dropped_deltas", which
  // changes which keys are required and which are forbidden.
  if (!v.is_object()) {
    *error = where + ": not an object";
    return false;
  }
  FieldReader r{v, where, error};
  if (!r.Text("kind", &f->kind)) return false;
  bool delta = f->kind == "delta";
  // Only the three kinds are accepted, and in the dropped list only "delta".
  if (!delta && (dropped || (f->kind != "full" && f->kind != "web")))
    return r.Fail("kind", dropped ? "only deltas are dropped" : "neither \"full\", \"web\" nor \"delta\"");
  const Json *size = r.Find("size");
  const Json *ratio = r.Find("ratio");
  // is_number_unsigned rejects negatives and fractions, so "size": -1 or 10.5 fails rather than
  // being converted.
  if (!size || !size->is_number_unsigned()) return r.Fail("size", "not a whole number of bytes");
  // Written as negated comparisons so that a NaN fails too: both comparisons are false for NaN.
  if (!ratio || !ratio->is_number() || !(ratio->get<double>() >= 0) || !(ratio->get<double>() < kLargestRatio))
    return r.Fail("ratio", "not a ratio between 0 and a million");
  f->size = size->get<uint64_t>();
  f->ratio = ratio->get<double>();
  if (!r.Identity("installs", f->installs)) return false;
  // A dropped entry needs a non-empty reason, since an empty "dropped" is what marks an entry as
  // kept everywhere else in this file.
  if (dropped) {
    if (!r.Text("dropped", &f->dropped) || !r.Absent("name") || !r.Absent("sha256")) return false;
    if (f->dropped.empty()) return r.Fail("dropped", "empty");
  } else {
    if (!r.Text("name", &f->name) || !r.Text("sha256", &f->sha256) || !r.Absent("dropped")) return false;
    if (!PlainFileName(f->name)) return r.Fail("name", "not a plain file name inside the set");
    if (!LowerHex(f->sha256, 64)) return r.Fail("sha256", "not 64 lowercase hex digits");
  }
  // A delta also needs the identity it applies to and its old version, and may not have a url.
  // Full and web entries may not carry delta keys, and only web has a url.
  if (delta) return r.Identity("requires", f->required) && r.Text("from_version", &f->fromVersion) && r.Absent("url");
  if (!r.Absent("requires") || !r.Absent("from_version")) return false;
  return f->kind == "web" ? r.Text("url", &f->url) : r.Absent("url");
}

// Names are unique, as are the kinds a set has one of and the identity each
// delta requires (a client would otherwise get whichever comes first).
bool CheckUnique(const ReleaseIndex &index, std::string *error) {
  // Dropped deltas have empty names and are skipped in the name check, but their "requires"
  // identities still count. A kept and a dropped delta from the same version are therefore refused
  // as well.
  std::set<std::string> names, required;
  int full = 0, web = 0;
  for (const SetFile &f : index.files) {
    full += f.kind == "full";
    web += f.kind == "web";
    if (!f.name.empty() && !names.insert(f.name).second) {
      *error = "two entries are named \"" + f.name + "\"";
      return false;
    }
    if (f.kind == "delta" && !required.insert(Hex(f.required)).second) {
      *error = "two deltas have the \"requires\" identity " + Hex(f.required);
      return false;
    }
  }
  // Exactly one full installer and at most one web installer. The message names whichever count is
  // off, checking full first.
  if (full != 1 || web > 1) {
    *error = full == 0 ? "the index names no full installer"
             : full > 1 ? "the index names " + std::to_string(full) + " full installers"
                        : "the index names " + std::to_string(web) + " web installers";
    return false;
  }
  return true;
}

// Skips dropped entries. Only deltas can be dropped, so for "full" this returns the single full
// file that CheckUnique requires.
const SetFile *FileOfKind(const ReleaseIndex &index, const char *kind) {
  for (const SetFile &f : index.files)
    if (f.kind == kind && f.dropped.empty()) return &f;
  return nullptr;
}

// Rounds half up: a ratio of 0.456 gives 45.6 + 0.5, truncated to 46%.
std::string Percent(double ratio) { return std::to_string(static_cast<int>(ratio * 100 + 0.5)) + "%"; }

}  // namespace

std::string ShownText(const std::string &text) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // The backslash is escaped too, so text already shaped like "\x1b" cannot be confused with an
    // escape this function made.
    if (u < 0x20 || u > 0x7e || c == '\\') {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out;
}

std::string VersionForFileName(const std::string &version) {
  std::string out;
  for (char c : version) {
    // Whitelist of ASCII letters, digits and . - + _. A version such as "1.2 beta/3" becomes
    // "1.2_beta_3". Distinct versions can therefore collide, which DeltaInstallerNames resolves.
    bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                 c == '-' || c == '+' || c == '_';
    out += plain ? c : '_';
  }
  // An empty version still gives a name, so the file never ends up as "QuarnelBetaSetup-.exe".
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

std::vector<std::string> DeltaInstallerNames(const std::string &version, const std::vector<OldVersion> &old) {
  // clash[i] marks the names the next round must lengthen. Names that do not clash keep what an
  // earlier round gave them.
  std::vector<std::string> names(old.size());
  std::vector<bool> clash(old.size(), false);
  // Round 0: the version; 1: with 12 digits of the identity; 2: with all 40.
  for (int round = 0; round < 3; round++) {
    for (size_t i = 0; i < old.size(); i++) {
      if (round > 0 && !clash[i]) continue;
      // 12 hex digits in round 1 and the full identity in round 2. Round 0 computes id but does
      // not use it.
      std::string id = Hex(old[i].identity).substr(0, round < 2 ? 12 : 2 * kDigestSize);
      const std::string &v = old[i].productVersion;
      // With no version the label is the identity alone. Otherwise it is the version plus "-" plus
      // the identity. For example, versions "2.0", "2.0", "1.0" give two equal names in round 0,
      // and round 1 renames just those two.
      names[i] = DeltaInstallerName(version, round == 0 ? v : v.empty() ? id : v + "-" + id);
    }
    bool any = false;
    for (size_t i = 0; i < old.size(); i++) {
      // An empty version counts as a clash after round 0 only, so it is renamed with its identity
      // rather than left as "from-unknown".
      clash[i] = round == 0 && old[i].productVersion.empty();
      // Compares against every other name, renamed or not, so a round-1 name that happens to equal
      // an untouched one sends both into round 2.
      for (size_t j = 0; j < old.size(); j++) clash[i] = clash[i] || (j != i && names[j] == names[i]);
      any = any || clash[i];
    }
    // Three rounds at most. After round 2 names differ whenever identities do, per the header.
    if (!any) break;
  }
  return names;
}

bool KeepDelta(uint64_t deltaSize, uint64_t fullSize, double maxRatio) {
  // Compared in double, so a delta equal to the limit is kept: 800 bytes against a 1000-byte full
  // installer at 0.8 gives 800 <= 800.
  return static_cast<double>(deltaSize) <= maxRatio * static_cast<double>(fullSize);
}

std::string TooLargeReason(double maxRatio) {
  char why[96];
  snprintf(why, sizeof why, "larger than %g times the full installer", maxRatio);
  return why;
}

std::string IndexJson(const ReleaseIndex &index) {
  // Written by hand rather than through the json library, so member order and indentation stay
  // fixed from run to run.
  std::string out = "{\n";
  out += "  \"format\": " + std::to_string(kIndexFormat) + ",\n";
  out += "  \"product_version\": ";
  AppendJsonString(&out, index.productVersion);
  out += ",\n  \"installs\": \"" + Hex(index.installs) + "\",\n";
  out += "  \"files\": [\n";
  bool first = true;
  for (const SetFile &f : index.files) {
    // Kept entries go into "files" in their order in index.files. Dropped ones wait for the second
    // list.
    if (!f.dropped.empty()) continue;
    if (!first) out += ",\n";
    first = false;
    AppendFile(&out, f);
  }
  // An empty "dropped_deltas" closes on the same line as "[", giving "[]". Otherwise each entry
  // starts on its own line.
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
  // The callback sees every value as it is read: too deep a nesting, or a
  // member named twice in one object (a reader would keep one of the two
  // silently), makes the text refused.
  std::vector<std::set<std::string>> keys;
  std::string refused;
  // Returning false makes the parser discard the value. Once refused is set, every later value is
  // discarded as well, and the refusal is reported after parse returns.
  auto watch = [&](int depth, Json::parse_event_t event, Json &parsed) {
    if (!refused.empty()) return false;
    if (depth > kDeepestNesting) refused = "nested too deeply";
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    // Each open object has its own set of keys, pushed at object_start and popped at object_end,
    // so the same key in two sibling objects is allowed.
    if (event == Json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
      refused = "the member \"" + parsed.get<std::string>() + "\" appears twice in one object";
    return refused.empty();
  };
  Json root;
  try {
    // Syntax errors surface as exceptions. Refusals from the callback do not throw, so they are
    // checked separately below.
    root = Json::parse(text, watch);
  } catch (const Json::exception &e) {
    *error = std::string("not valid JSON: ") + e.what();
    return false;
  }
  if (!refused.empty()) {
    *error = refused;
    return false;
  }
  if (!root.is_object()) {
    *error = "not a JSON object";
    return false;
  }
  FieldReader r{root, "", error};
  const Json *format = r.Find("format");
  // The format must be an unsigned integer equal to kIndexFormat. A float 1.0 or a string "1" is
  // refused like any other format.
  if (!format || !format->is_number_unsigned() || format->get<uint64_t>() != kIndexFormat) {
    *error = "not a release index of format " + std::to_string(kIndexFormat);
    return false;
  }
  // Cleared before reading, so on any later failure index->files holds only the entries read so
  // far in this call.
  index->files.clear();
  const Json *files = r.Find("files");
  const Json *dropped = r.Find("dropped_deltas");
  if (!r.Text("product_version", &index->productVersion) || !r.Identity("installs", index->installs)) return false;
  if (!files || !files->is_array()) return r.Fail("files", "missing or not an array");
  if (!dropped || !dropped->is_array()) return r.Fail("dropped_deltas", "missing or not an array");
  // Kept files first, then dropped ones, so index.files ends up in the same order IndexJson writes
  // and SummaryTable prints.
  for (const Json *list : {files, dropped}) {
    const char *listName = list == files ? "files" : "dropped_deltas";
    for (size_t i = 0; i < list->size(); i++) {
      SetFile f;
      std::string where = std::string(listName) + "[" + std::to_string(i) + "]";
      // list == dropped switches ReadFile to the rules for dropped deltas.
      if (!ReadFile((*list)[i], where, list == dropped, &f, error)) return false;
      index->files.push_back(f);
    }
  }
  // Each entry on its own can be valid while the set still repeats a name or a "requires"
  // identity, or has the wrong number of full or web installers.
  return CheckUnique(*index, error);
}

std::string SummaryTable(const ReleaseIndex &index, const std::vector<double> &seconds) {
  std::string out;
  char line[512];
  snprintf(line, sizeof line, "%-28s %-6s %12s %7s %9s  %s\n", "version", "kind", "size", "ratio", "time", "file");
  out += line;
  for (size_t i = 0; i < index.files.size(); i++) {
    const SetFile &f = index.files[i];
    // A delta's row shows "old -> new". Every piece goes through ShownText, since it comes from an
    // index or installer and may hold terminal controls.
    std::string version = ShownText(f.kind == "delta" ? f.fromVersion + " -> " + index.productVersion
                                                      : index.productVersion);
    std::string file = ShownText(f.dropped.empty() ? f.name : "(not kept: " + f.dropped + ")");
    // A missing timing prints as 0.0s rather than reading past the end of seconds.
    snprintf(line, sizeof line, "%-28s %-6s %12llu %7s %8.1fs  %s\n", version.c_str(), f.kind.c_str(),
             static_cast<unsigned long long>(f.size), RatioText(f.ratio).c_str(), i < seconds.size() ? seconds[i] : 0.0,
             file.c_str());
    out += line;
  }
  return out;
}

SetChoice ChooseSetFile(const ReleaseIndex &index, const uint8_t *identity, const std::string &missingWhy) {
  // The full installer is the default answer. Each case below either keeps it, changing only why,
  // or replaces it.
  const SetFile *full = FileOfKind(index, "full");
  SetChoice c = {"full", full, ""};
  // With no identity no delta can be matched, so the caller's missingWhy becomes the reason.
  if (!identity) {
    c.why = missingWhy;
    return c;
  }
  std::string id = Hex(identity);
  // Checked before the deltas: a client already at the set's installs identity gets no file at
  // all.
  if (memcmp(identity, index.installs, kDigestSize) == 0) {
    c.kind = "none";
    c.file = nullptr;
    c.why = "the client already has version " + ShownText(index.productVersion) + " (identity " + id + ")";
    return c;
  }
  // CheckUnique allows at most one delta per "requires" identity in a parsed index, so the first
  // match is the only one.
  for (const SetFile &f : index.files) {
    if (f.kind != "delta" || memcmp(f.required, identity, kDigestSize) != 0) continue;
    // A matching delta that was dropped still sends the full installer, and the reason gives its
    // ratio and why it was dropped.
    if (!f.dropped.empty()) {
      c.why = "the delta from version " + ShownText(f.fromVersion) + " (identity " + id + ") was " + Percent(f.ratio) +
              " of the full installer and not kept: " + f.dropped;
      return c;
    }
    c.kind = "delta";
    c.file = &f;
    c.why = "the client has version " + ShownText(f.fromVersion) + " (identity " + id +
            "), which this delta updates to " + ShownText(index.productVersion);
    return c;
  }
  // Reached when no delta, kept or dropped, starts from this identity.
  c.why = "no delta of this set starts from the client's identity " + id + " (an unknown version)";
  return c;
}
