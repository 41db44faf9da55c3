// Report texts for a reader's eyes. Every text of a report was chosen by
// whoever sent it, so before it reaches a terminal or a page it is shown in
// a form that can neither steer the terminal nor reorder the text around it,
// and it is cut only between characters.
#pragma once
#include <stddef.h>

#include <string>

// text with control characters (C0, DEL, C1), direction marks, embeddings,
// overrides and isolates (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
// to U+2069), invisible and no-break spaces, joiners and other characters
// that show as nothing (U+00A0, U+00AD, U+200B to U+200D, U+2060, U+FEFF,
// tags, ...), and bytes that are not UTF-8 written as escapes: "\x1b",
// "\u202e", "\U0e0041", "\xff".
std::string VisibleText(const std::string &text);

// The characters (code points) of UTF-8 text; a stray byte counts as one.
size_t CharCount(const std::string &text);

// At most columns characters of text: a longer one is cut between two
// characters and ends in "…" (within the columns).
std::string CutText(const std::string &text, size_t columns);

// VisibleText(text) cut to columns and padded with spaces to them.
std::string Column(const std::string &text, size_t columns);
