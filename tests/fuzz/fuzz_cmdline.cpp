// The command line from arbitrary bytes through conversion, splitting, the
// option pass, validation, the report's uid and language selection. The
// first byte chooses the locale and whether the rest is read as the
// system's UTF-16 line or placed in the buffer as it is.
#include <initializer_list>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/result_codes.h"
#include "control/command_line.h"
#include "control/options.h"
#include "control/run_installer_steps.h"
#include "ui/messages.h"

// The first input byte: bit value 4 picks the UTF-16 path, and the high four bits pick the locale.
// For example, 0x25 gives UTF-16 and (0x25 >> 4) % 5 = 2, which is "fr".
static uint8_t g_mode;

// Reads g_mode because the language selection passes only the output buffer.
static void FakeLocale(char *out) {
  static const char *const kLocales[] = {"", "de", "fr", "pt", "xx"};
  strcpy(out, kLocales[(g_mode >> 4) % 5]);
}

// Half-open, so a terminator found at p + strlen must also lie inside the buffer.
static bool Inside(const char *p, const char *buffer) { return p >= buffer && p < buffer + kCommandLineBytes; }

// A forwarded part must be a space and then quoted text, at least ' ""'.
static void CheckForwarded(const char *s) {
  if (!s) return;
  size_t len = strlen(s);
  if (len < 3 || s[0] != ' ' || s[1] != '"' || s[len - 1] != '"') abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  g_mode = data[0];
  data++, size--;

  static char buffer[kCommandLineBytes];
  if (g_mode & 4) {
    // Units are little-endian byte pairs, and an odd last byte is dropped. For example, 0x41 0x00
    // gives 'A'.
    size_t units = size / 2;
    WChar *line = static_cast<WChar *>(malloc((units + 1) * sizeof(WChar)));
    for (size_t i = 0; i < units; i++) line[i] = static_cast<WChar>(data[2 * i] | data[2 * i + 1] << 8);
    line[units] = 0;
    LoadCommandLine(line, buffer);
    free(line);
  } else {
    // Capped one below the buffer so the terminator always fits.
    size_t n = size < kCommandLineBytes - 1 ? size : kCommandLineBytes - 1;
    memcpy(buffer, data, n);
    buffer[n] = 0;
  }

  char *slots[kArgumentSlots];
  int found = SplitCommandLine(buffer, slots, kArgumentSlots);
  if (found < 0 || found > kArgumentSlots) abort();
  for (int i = 0; i < found; i++)
    if (!Inside(slots[i], buffer) || !Inside(slots[i] + strlen(slots[i]), buffer)) abort();

  InstallerOptions options = {};
  OptionPass pass;
  RunOptionPass(slots + 1, found - 1, &options, &pass);
  // updateAt is -1 or an index into the option slots, which exclude the program name.
  if (pass.updateAt < -1 || (pass.updateAt >= 0 && pass.updateAt >= found - 1)) abort();
  // Every value is borrowed from the buffer, never copied.
  for (const char *value : {options.uidGiven, options.urlOverride, options.multiUserSuffix, options.oemReferrer,
                            options.installerName})
    if (value && !Inside(value, buffer)) abort();
  CheckForwarded(pass.forwardArgsHead);
  CheckForwarded(pass.forwardArgsTail);

  if (options.uidGiven) {
    char uidText[kUidTextBytes];
    CopyUidText(options.uidGiven, uidText);
    // The copied uid must fit its buffer and be a prefix of the given text.
    if (strlen(uidText) >= kUidTextBytes || strncmp(options.uidGiven, uidText, strlen(uidText)) != 0) abort();
  }
  int slot = -1;
  int valid = ValidateOptions(options, &slot);
  // Validation may only succeed or report invalid arguments with one of its two messages.
  if (valid != 0 && valid != kResultInvalidArguments) abort();
  if (valid && slot != kMsgInvalidArguments && slot != kMsgInvalidMultiUserSuffix) abort();
  // The installer name comes from the option, else from the program's own argument.
  const char *name = ChooseInstallerName(options.installerName, found > 0 ? slots[0] : nullptr);
  SelectLanguageWith(name, FakeLocale);
  if (!MessageText(kMsgCaption)[0]) abort();

  // The forwarded parts are heap copies owned by the caller.
  free(pass.forwardArgsHead);
  free(pass.forwardArgsTail);
  return 0;
}
