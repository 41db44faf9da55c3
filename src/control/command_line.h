// The command line as the installer reads it: the system's UTF-16 line
// converted into one UTF-8 buffer and split in place into argument slots by
// the installer's own quoting rules (no escapes, no doubled quotes).
#pragma once
#include "common/text.h"

enum {
  kCommandLineBytes = 4096,  // UTF-8 buffer, terminator included
  kArgumentSlots = 16,       // slot 0 is the program path
};

// Converts the whole UTF-16 command line into buffer[kCommandLineBytes]. A
// line that is not valid UTF-16 or whose UTF-8 form does not fit leaves the
// buffer empty, which parses as no arguments.
void LoadCommandLine(const WChar *line, char *buffer);

// Splits buffer in place into at most slotCount arguments, each a pointer
// into buffer, and returns their number. Blanks and tabs separate arguments;
// a double quote at the start of an argument runs it up to the next double
// quote (or the end). The character that ends an argument is overwritten with
// a zero and scanning resumes right after it, so "a b"c gives a b and c.
int SplitCommandLine(char *buffer, char **slots, int slotCount);

// True when arg names the option keyword: a leading '/' or '-', optionally
// one more '-', then the keyword in full, letter case ignored (ASCII only).
bool MatchOption(const char *arg, const char *keyword);
