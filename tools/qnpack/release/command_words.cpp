/*
 * Splits a sign command into words as a shell splits plain words, without running a shell. It
 * honours single quotes, double quotes with their four escapes, and backslashes, then replaces
 * {in} and {out} inside each word. A word with any quoted or escaped part skips the operator
 * check, so '|' can still be passed as an argument.
 */
#include "release/command_words.h"

#include <string.h>

namespace {

bool ShellOperator(const std::string &word) {
  static const char *const kOperators[] = {"|", "||", "&", "&&", ";", ";;", ">", ">>", "<", "<<", "2>", "2>&1", "&>"};
  for (const char *op : kOperators)
    if (word == op) return true;
  return false;
}

// Ends a word: an unquoted operator standing alone is refused.
bool TakeWord(const std::string &word, bool quoted, std::vector<std::string> *words, std::string *error) {
  if (!quoted && ShellOperator(word)) {
    *error = "the sign command runs without a shell, so \"" + word +
             "\" would be an argument; write sh -c '...' sh {in} {out} for a shell's work";
    return false;
  }
  words->push_back(word);
  return true;
}

}  // namespace

bool SplitCommandWords(const std::string &command, std::vector<std::string> *words, std::string *error) {
  words->clear();
  std::string word;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < command.size(); i++) {
    char c = command[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord && !TakeWord(word, quoted, words, error)) return false;
      word.clear();
      // quoted is reset for each word; it records whether any part of the word was quoted or
      // escaped.
      inWord = quoted = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      size_t end = command.find('\'', i + 1);
      if (end == std::string::npos) {
        *error = "the sign command has an unclosed '";
        return false;
      }
      // Single quotes keep everything up to the next ' as it stands, with no escapes inside.
      word.append(command, i + 1, end - i - 1);
      i = end;
      quoted = true;
    } else if (c == '"') {
      quoted = true;
      for (i++;; i++) {
        if (i >= command.size()) {
          *error = "the sign command has an unclosed \"";
          return false;
        }
        if (command[i] == '"') break;
        // Inside double quotes a backslash escapes only ", \, $ and `; before any other character
        // the backslash itself stays in the word.
        if (command[i] == '\\' && i + 1 < command.size() && strchr("\"\\$`", command[i + 1])) i++;
        word += command[i];
      }
    } else if (c == '\\') {
      if (++i >= command.size()) {
        *error = "the sign command ends in a backslash";
        return false;
      }
      word += command[i];
      // An escaped character marks the word as quoted, so \| is taken as the word | and not
      // refused.
      quoted = true;
    } else {
      word += c;
    }
  }
  if (inWord && !TakeWord(word, quoted, words, error)) return false;
  // An empty quoted pair such as '' still makes an empty word; only blank or empty input leaves no
  // words.
  if (words->empty()) {
    *error = "the sign command is empty";
    return false;
  }
  return true;
}

std::string ReplacePlaceholders(const std::string &word, const std::string &in, const std::string &out) {
  std::string result;
  for (size_t i = 0; i < word.size();) {
    // compare stops at the word's end, so a partial "{in" at the end does not match and is copied
    // as it stands.
    if (word.compare(i, 4, "{in}") == 0) {
      result += in;
      i += 4;
    } else if (word.compare(i, 5, "{out}") == 0) {
      result += out;
      i += 5;
    } else {
      result += word[i++];
    }
  }
  return result;
}
