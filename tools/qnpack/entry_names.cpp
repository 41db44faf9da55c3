/*
 * Checks the names of the files to be packed. EntryNameProblem returns the first rule a single
 * name breaks, as a short text, or an empty string when it breaks none. SortAndCheckNames sorts
 * the files by name and checks each one. It then refuses two names that are equal when ASCII case
 * is ignored, and a file name equal to another file's directory in that sense.
 */
#include "entry_names.h"

#include <algorithm>
#include <set>

#include "common/text.h"
#include "payload/archive_format.h"

namespace {

// Only A to Z are folded and every other byte stays as it is, so names that differ only in the
// case of non-ASCII letters count as distinct.
std::string LowerAscii(const std::string &s) {
  std::string out = s;
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string EntryNameProblem(const std::string &name) {
  if (name.empty()) return "empty name";
  if (name.size() > kMaxEntryName) return "name longer than 255 bytes";
  if (name.find('\0') != std::string::npos || Utf16UnitsNeeded(name.c_str()) < 0) return "name is not valid UTF-8";
  if (name[0] == '/') return "absolute name";
  // Walks the parts between slashes. A doubled or trailing slash gives an empty part, so "a//b"
  // and "a/" are both refused.
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty()) return "empty path component";
    if (part == "." || part == "..") return "\".\" or \"..\" path component";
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
    return "reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9) or unsafe path";
  return std::string();
}

bool SortAndCheckNames(std::vector<TreeFile> *files, std::string *error) {
  // Sorting by bytes before checking means that, among several bad names, the error reports the
  // lowest one.
  std::sort(files->begin(), files->end(), [](const TreeFile &a, const TreeFile &b) { return a.name < b.name; });
  std::set<std::string> lowerNames;
  std::set<std::string> lowerDirectories;
  for (const TreeFile &f : *files) {
    std::string problem = EntryNameProblem(f.name);
    if (!problem.empty()) {
      *error = f.name + ": " + problem;
      return false;
    }
    std::string lower = LowerAscii(f.name);
    if (!lowerNames.insert(lower).second) {
      *error = f.name + ": same name as another file when case is ignored";
      return false;
    }
    // Each prefix ending before a slash is a directory, so "a/b/c" adds "a" and "a/b".
    for (size_t slash = lower.find('/'); slash != std::string::npos; slash = lower.find('/', slash + 1))
      lowerDirectories.insert(lower.substr(0, slash));
  }
  // This runs as a second pass because a file "a" sorts before "a/b", and its clash can only be
  // seen once every directory has been gathered.
  for (const TreeFile &f : *files) {
    if (lowerDirectories.count(LowerAscii(f.name))) {
      *error = f.name + ": same name as a directory of another file when case is ignored";
      return false;
    }
  }
  return true;
}
