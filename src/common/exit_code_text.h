// What each exit code of the installer means, in one line of English for the
// people who read collected result reports (never shown by the installer).
#pragma once
#include <stdint.h>

// The meaning of code from the result code table; codes 1000 to 1100 are
// those of an elevated update copy or an update-on-top run and share one
// text. A code the installer never ends with gives "not an exit code of the
// installer".
const char *ExitCodeMeaning(int64_t code);
