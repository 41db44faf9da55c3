/*
 * Maps installer exit codes to short texts: a fixed table of inclusive ranges is searched in order
 * and the first match wins.
 */
#include "control/exit_code_text.h"

namespace {

struct CodeText {
  int first, last;
  const char *text;
};

// Numbers missing here, such as 24, 27 or 29 to 49, get the default text; the last range covers
// 1000 to 1100, so 1017 is such a run that ended with code 17.
const CodeText kExitCodes[] = {
    {0, 0, "success"},
    {1, 8, "installer or payload damaged or incomplete (4: no download address)"},
    {9, 9, "no usable previous version for the delta update"},
    {10, 10, "converting a path failed"},
    {11, 11, "out of memory"},
    {12, 12, "writing a file failed"},
    {13, 13, "creating a file failed"},
    {14, 14, "a file to replace is in use"},
    {15, 15, "the elevated update copy failed"},
    {16, 16, "the elevated update copy was not started"},
    {17, 17, "starting the client failed"},
    {18, 18, "files in use"},
    {19, 19, "cancelled by the user"},
    {20, 20, "another installer run is active"},
    {21, 21, "an update is in progress"},
    {22, 22, "system older than Windows XP SP2"},
    {23, 23, "per-user install with an elevated administrator token"},
    {25, 25, "the user kept the installed client"},
    {26, 26, "the client is running and was not closed"},
    {28, 28, "invalid arguments"},
    {50, 50, "download failed: no Internet handle or a read failed"},
    {51, 51, "download failed: the server answered other than 200"},
    {52, 52, "download failed: the address cannot be opened"},
    {53, 53, "starting the downloaded installer failed (also: its signature did not verify)"},
    {54, 54, "download failed: bad or incomplete body"},
    {55, 55, "the downloaded installer ended with a nonzero exit code"},
    {1000, 1100, "elevated update copy or update-on-top run (1000 + code)"},
};

}  // namespace

// The 64-bit code is compared with the int bounds directly, so values beyond them match no entry
// and get the default text.
const char *ExitCodeMeaning(int64_t code) {
  for (const CodeText &c : kExitCodes)
    if (code >= c.first && code <= c.last) return c.text;
  return "not an exit code of the installer";
}
