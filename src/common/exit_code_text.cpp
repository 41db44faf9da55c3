/*
 * Maps an installer exit code to its one-line meaning: every code from kResultUpdateBase to
 * kResultUpdateLast shares one text, and each entry of QN_RESULT_CODES expands into its own switch
 * case.
 */
#include "common/exit_code_text.h"

#include "common/result_codes.h"

const char *ExitCodeMeaning(int64_t code) {
  if (code >= kResultUpdateBase && code <= kResultUpdateLast)
    return "elevated update copy or update-on-top run (1000 + code)";
  switch (code) {
#define QN_RESULT_MEANING(name, value, dialog, meaning) \
  case name:                                            \
    return meaning;
    QN_RESULT_CODES(QN_RESULT_MEANING)
#undef QN_RESULT_MEANING
    default:
      return "not an exit code of the installer";
  }
}
