/*
 * Checks names before packing. EntryNameProblem tests one name against length, UTF-8,
 * path-component and Windows character rules, and then against the same IsSafeRelativeName test
 * that the extract and reader code apply to archive entries. SortAndCheckNames sorts by bytes and
 * then uses two case-folded sets to catch files that collide with each other, or with a directory
 * that another path needs. SlashName goes the other way, turning a stored entry name into a "/"
 * path.
 */
#include "pack/entry_names.h"

#include <algorithm>
#include <set>

#include "common/text.h"
#include "payload/format/archive_format.h"
#include "payload/txn/name_fold.h"
#include "payload/txn/safe_name.h"

namespace {

// Orders names as Windows tells files apart: case is ignored over Unicode.
struct FoldedLess {
  // CompareFoldedNames works on bytes and lengths, so the strings are reinterpreted; a negative
  // result means a sorts before b.
  bool operator()(const std::string &a, const std::string &b) const {
    return CompareFoldedNames(reinterpret_cast<const uint8_t *>(a.data()), static_cast<uint32_t>(a.size()),
                              reinterpret_cast<const uint8_t *>(b.data()), static_cast<uint32_t>(b.size())) < 0;
  }
};

}  // namespace

std::string EntryNameProblem(const std::string &name) {
  if (name.empty()) return "empty name";
  if (name.size() > kMaxEntryName) return "name longer than 255 bytes";
  // The zero-byte test comes first because c_str() would end the name at its first zero and hide
  // the rest from the UTF-8 check; a negative count means the bytes are not valid UTF-8.
  if (name.find('\0') != std::string::npos || Utf16UnitsNeeded(name.c_str()) < 0) return "name is not valid UTF-8";
  if (name[0] == '/') return "absolute name";
  size_t start = 0;
  // Walks the components one slash at a time: "a//b" yields an empty middle component, and "a/"
  // yields an empty last one, because substr after the final slash is empty.
  while (true) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty()) return "empty path component";
    if (part == "." || part == "..") return "\".\" or \"..\" path component";
    // Windows drops them, so "a." would be another name of "a".
    if (part.back() == '.' || part.back() == ' ') return "path component ends in a dot or a space";
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (unsigned char c : name) {
    if (c == ':') return "\":\" in name (drive or stream)";
    // The installer also splits at "\"; the other characters cannot be in a
    // Windows file name, so the install would fail.
    if (c == '\\') return "\"\\\" in name";
    if (c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
      return "character not allowed in Windows file names";
  }
  if (!IsSafeRelativeName(reinterpret_cast<const uint8_t *>(name.data()), static_cast<uint32_t>(name.size())))
    return "reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM and LPT with a superscript 1-3) or unsafe path";
  return std::string();
}

bool SortAndCheckNames(std::vector<TreeFile> *files, std::string *error) {
  // With byte order, the earlier of two clashing names is kept and the later one is reported:
  // "README" sorts before "Readme" ('E' < 'e'), so the error names "Readme".
  std::sort(files->begin(), files->end(), [](const TreeFile &a, const TreeFile &b) { return a.name < b.name; });
  std::set<std::string, FoldedLess> names;
  std::set<std::string, FoldedLess> directories;
  for (const TreeFile &f : *files) {
    std::string problem = EntryNameProblem(f.name);
    if (!problem.empty()) {
      *error = f.name + ": " + problem;
      return false;
    }
    if (!names.insert(f.name).second) {
      *error = f.name + ": same name as another file when case is ignored";
      return false;
    }
    // Records every proper prefix that ends at a slash: "a/b/c" adds "a" and "a/b".
    for (size_t slash = f.name.find('/'); slash != std::string::npos; slash = f.name.find('/', slash + 1))
      directories.insert(f.name.substr(0, slash));
  }
  // This needs a second pass, because the path that makes a directory can sort after the file it
  // clashes with: "A" comes before "a/x", so directory "a" is not yet known when "A" is visited.
  for (const TreeFile &f : *files) {
    if (directories.count(f.name)) {
      *error = f.name + ": same name as a directory of another file when case is ignored";
      return false;
    }
  }
  return true;
}

// Copies the name and turns every "\" into "/"; no other byte is changed.
std::string SlashName(const uint8_t *name, uint32_t length) {
  std::string s(reinterpret_cast<const char *>(name), length);
  for (char &c : s)
    if (c == '\\') c = '/';
  return s;
}
