// Names as Windows compares them: NTFS looks a name up through an upcase
// table of UTF-16 units, so "a.txt" and "A.TXT", and equally "ä.txt" and
// "Ä.txt", are one file. "/" and "\" separate components alike.
#pragma once
#include <stdint.h>

// The unit's upper case (itself when it has none of one unit).
uint32_t FoldNameUnit(uint32_t unit);

// Orders two UTF-8 names as the folded names would sort; 0 when Windows
// opens them as one file. Code points above U+FFFF compare as they are; a
// byte that is not part of valid UTF-8 compares as itself, apart from every
// code point.
int CompareFoldedNames(const uint8_t *a, uint32_t aLength, const uint8_t *b, uint32_t bLength);
