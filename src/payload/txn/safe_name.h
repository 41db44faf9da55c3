// Which relative names may be joined to the target directory: shared by the
// extraction, the journal reader and the release tool.
#pragma once
#include <stdint.h>

// True when a relative name stays inside the target directory: not empty,
// not absolute, no drive, root or UNC prefix, no ":", no component that is
// empty or ends in a dot or a space ("." and ".." among them; Windows strips
// trailing dots and spaces, so "a." is "a"), and no reserved device name (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, COM and LPT with a superscript 1-3, any case,
// with or without an extension) as a component.
// "/" and "\" both separate.
bool IsSafeRelativeName(const uint8_t *name, uint32_t length);
