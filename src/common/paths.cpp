/*
 * Builds Windows paths from relative names by string work alone. JoinPath makes each joined path
 * with backslashes, and StripLastComponent cuts at the last separator. ForEachParentDirectory
 * copies the name, then ends the copy at each separator in turn and hands base joined to that
 * prefix to a callback.
 */
#include "common/paths.h"

#include <stdlib.h>
#include <string.h>

#include "common/text.h"

static bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char *JoinPath(const char *directory, const char *name) {
  if (!directory || !*directory) return DupString(name ? name : "");
  if (!name || !*name) return DupString(directory);
  size_t dirLength = strlen(directory);
  // Only one trailing separator is dropped: "C:\dir\" plus "a/b" gives "C:\dir\a\b".
  if (IsSeparator(directory[dirLength - 1])) dirLength--;
  size_t nameLength = strlen(name);
  // Room for the directory, one separator, the name and its terminator.
  char *out = static_cast<char *>(malloc(dirLength + 1 + nameLength + 1));
  if (!out) return nullptr;
  memcpy(out, directory, dirLength);
  out[dirLength] = '\\';
  memcpy(out + dirLength + 1, name, nameLength + 1);
  // The loop runs over the whole result, so slashes in the directory are converted too.
  for (char *p = out; *p; p++) {
    if (*p == '/') *p = '\\';
  }
  return out;
}

size_t StripLastComponent(char *path) {
  size_t cut = 0;
  bool found = false;
  for (size_t i = 0; path[i]; i++) {
    if (IsSeparator(path[i])) cut = i, found = true;
  }
  if (!found) return 0;
  // "C:\x" keeps its separator at 2, giving "C:\" (3). "\x" gives "\" (1). "C:\a\b" cuts at 4,
  // giving "C:\a".
  if (cut <= 2) cut++;  // keep the root's separator
  path[cut] = 0;
  return cut;
}

bool IsBareDrive(const char *path) {
  return path[0] && path[1] == ':' && path[2] == 0;
}

static void VisitPrefix(const char *base, char *name, size_t cut,
                        void (*visit)(const char *, void *), void *ctx) {
  // The name is ended at cut in place and the saved character is put back before visit runs, so
  // later separators in the copy are still found.
  char saved = name[cut];
  name[cut] = 0;
  char *dir = JoinPath(base, name);
  name[cut] = saved;
  if (!dir) return;
  // With base "" and name "C:\a\b", the separator at 2 gives "C:", which is skipped, and the one
  // at 4 gives "C:\a", which is visited.
  if (*dir && !IsBareDrive(dir)) visit(dir, ctx);
  free(dir);
}

void ForEachParentDirectory(const char *base, const char *name, bool deepestFirst,
                            void (*visit)(const char *dir, void *ctx), void *ctx) {
  // A private copy, because VisitPrefix writes into the name.
  char *copy = DupString(name);
  if (!copy) return;
  size_t length = strlen(copy);
  if (deepestFirst) {
    // From the last character back to the second: a leading separator names
    // no directory of its own.
    for (size_t i = length; i-- > 1;) {
      if (IsSeparator(copy[i])) VisitPrefix(base, copy, i, visit, ctx);
    }
  } else {
    for (size_t i = 0; i < length; i++) {
      if (IsSeparator(copy[i])) VisitPrefix(base, copy, i, visit, ctx);
    }
  }
  free(copy);
}
