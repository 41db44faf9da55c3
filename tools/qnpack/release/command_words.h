// The words of a sign command: split once as a shell splits plain words,
// then the placeholders replaced inside each word (see sign_command.h).
#pragma once
#include <string>
#include <vector>

// The words of command; false with *error on an unclosed quote, a trailing
// backslash, no words, or an unquoted shell operator ("|", ";", ">", ...)
// standing as a word of its own, which would do nothing a shell would.
bool SplitCommandWords(const std::string &command, std::vector<std::string> *words, std::string *error);

// word with every "{in}" replaced by in and "{out}" by out, in one pass: the
// replacements are never searched again.
std::string ReplacePlaceholders(const std::string &word, const std::string &in, const std::string &out);
