// Report texts for a reader's eyes. Every text of a report was chosen by
// whoever sent it, so before it reaches a terminal or a page it is shown in
// a form that can neither steer the terminal nor reorder the text around it,
// and it is cut only between characters.
#pragma once
#include <stddef.h>

#include <string>

// text with control characters (C0, DEL, C1), the bidirectional embeddings,
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069) and bytes that
// are not UTF-8 written as escapes: "\x1b", "\u202e", "\xff".
std::string VisibleText(const std::string &text);

// The characters (code points) of UTF-8 text; a stray byte counts as one.
size_t CharCount(const std::string &text);

// At most columns characters of text: a longer one is cut between two
// characters and ends in "…" (within the columns).
std::string CutText(const std::string &text, size_t columns);

// VisibleText(text) cut to columns and padded with spaces to them.
std::string Column(const std::string &text, size_t columns);
