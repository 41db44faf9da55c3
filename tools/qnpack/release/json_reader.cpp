/*
 * Turns JSON text into a JsonValue tree with a recursive-descent Parser that carries the text, a
 * byte offset and the first problem found. ReadValue looks at the first non-space byte and hands
 * off to ReadContainer, ReadString, the three literal words or ReadNumber. ReadContainer calls
 * back into ReadValue one level deeper, and kMaxDepth ends that recursion. Each reader moves p->at
 * past what it consumed and reports failure through Fail; ParseJson then insists that nothing but
 * whitespace follows the value.
 */
#include "release/json_reader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/text.h"

namespace {

const int kMaxDepth = 64;

struct Parser {
  const std::string &text;
  size_t at;
  std::string problem;
};

// The extra test of the byte itself is needed because strchr also matches the terminating NUL,
// which would otherwise count a NUL byte as space.
void SkipSpace(Parser *p) {
  while (p->at < p->text.size() && strchr(" \t\r\n", p->text[p->at]) && p->text[p->at]) p->at++;
}

// Keeps only the first message, so the outer callers that fail in turn do not overwrite the offset
// where parsing went wrong; returns false so callers can return it directly.
bool Fail(Parser *p, const char *what) {
  if (p->problem.empty()) p->problem = std::string(what) + " at byte " + std::to_string(p->at);
  return false;
}

// Encodes one code point as 1 to 4 UTF-8 bytes; for example 0xE9 becomes 0xC3 0xA9.
void AppendUtf8(std::string *out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | c >> 18));
    out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool ReadHex4(Parser *p, uint32_t *out) {
  // Fewer than four bytes left means the escape runs past the end of the text.
  if (p->text.size() - p->at < 4) return Fail(p, "truncated \\u escape");
  *out = 0;
  for (int i = 0; i < 4; i++) {
    char c = p->text[p->at++];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return Fail(p, "bad \\u escape");
    *out = *out << 4 | static_cast<uint32_t>(d);
  }
  return true;
}

bool ReadString(Parser *p, std::string *out) {
  if (p->at >= p->text.size() || p->text[p->at] != '"') return Fail(p, "expected a string");
  p->at++;
  out->clear();
  while (p->at < p->text.size()) {
    unsigned char c = static_cast<unsigned char>(p->text[p->at++]);
    // Every text the release tool writes is UTF-8 without NUL characters
    // (names, versions, addresses); a string that is not is a damaged file.
    if (c == '"') {
      if (out->find('\0') != std::string::npos) return Fail(p, "NUL character in a string");
      // A negative count from Utf16UnitsNeeded is taken as invalid UTF-8, which also covers bytes
      // copied raw from the file.
      if (Utf16UnitsNeeded(out->c_str()) < 0) return Fail(p, "string is not valid UTF-8");
      return true;
    }
    if (c < 0x20) return Fail(p, "control character in a string");
    if (c != '\\') {
      out->push_back(static_cast<char>(c));
      continue;
    }
    if (p->at >= p->text.size()) break;
    char e = p->text[p->at++];
    const char *simple = strchr("\"\\/bfnrt", e);
    // The check on e again guards against strchr matching the terminating NUL.
    if (simple && e) {
      static const char kValues[] = "\"\\/\b\f\n\r\t";
      // The escape letter's position picks the byte at the same position in kValues; 'n' is at 5,
      // giving '\n'.
      out->push_back(kValues[simple - "\"\\/bfnrt"]);
      continue;
    }
    if (e != 'u') return Fail(p, "bad escape");
    uint32_t unit;
    if (!ReadHex4(p, &unit)) return false;
    // A low surrogate may only follow a high one.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return Fail(p, "unpaired surrogate");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      uint32_t low;
      if (p->text.compare(p->at, 2, "\\u") != 0) return Fail(p, "unpaired surrogate");
      p->at += 2;
      if (!ReadHex4(p, &low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return Fail(p, "unpaired surrogate");
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(out, unit);
  }
  return Fail(p, "unterminated string");
}

bool ReadNumber(Parser *p, double *out) {
  size_t start = p->at;
  if (p->at < p->text.size() && p->text[p->at] == '-') p->at++;
  size_t digits = p->at;
  while (p->at < p->text.size() && strchr("0123456789.eE+-", p->text[p->at]) && p->text[p->at]) p->at++;
  if (p->at == digits) return Fail(p, "expected a value");
  std::string number = p->text.substr(start, p->at - start);
  char *end = nullptr;
  *out = strtod(number.c_str(), &end);
  // strtod must use up the whole collected run, or the number is malformed.
  if (*end != 0) return Fail(p, "bad number");
  return true;
}

bool ReadValue(Parser *p, JsonValue *v, int depth);

bool ReadContainer(Parser *p, JsonValue *v, int depth) {
  // Called only when the current byte is '{' or '[', as ReadValue checks.
  bool object = p->text[p->at] == '{';
  char close = object ? '}' : ']';
  v->type = object ? JsonValue::kObject : JsonValue::kArray;
  p->at++;
  SkipSpace(p);
  if (p->at < p->text.size() && p->text[p->at] == close) {
    p->at++;
    return true;
  }
  for (;;) {
    SkipSpace(p);
    JsonValue item;
    std::string key;
    if (object) {
      if (!ReadString(p, &key)) return false;
      SkipSpace(p);
      if (p->at >= p->text.size() || p->text[p->at] != ':') return Fail(p, "expected ':'");
      p->at++;
    }
    if (!ReadValue(p, &item, depth + 1)) return false;
    if (object) v->members.push_back({key, std::move(item)});
    else v->items.push_back(std::move(item));
    SkipSpace(p);
    if (p->at >= p->text.size()) return Fail(p, "unterminated container");
    char c = p->text[p->at++];
    if (c == close) return true;
    if (c != ',') return Fail(p, "expected ',' or the end of the container");
  }
}

bool ReadValue(Parser *p, JsonValue *v, int depth) {
  // The root is at depth 0, so containers may nest 64 levels before this fails.
  if (depth > kMaxDepth) return Fail(p, "nested too deeply");
  SkipSpace(p);
  if (p->at >= p->text.size()) return Fail(p, "expected a value");
  char c = p->text[p->at];
  if (c == '{' || c == '[') return ReadContainer(p, v, depth);
  if (c == '"') {
    v->type = JsonValue::kString;
    return ReadString(p, &v->text);
  }
  for (const char *word : {"true", "false", "null"}) {
    if (p->text.compare(p->at, strlen(word), word) == 0) {
      p->at += strlen(word);
      v->type = word[0] == 'n' ? JsonValue::kNull : JsonValue::kBool;
      v->boolean = word[0] == 't';
      return true;
    }
  }
  // Any other byte is tried as a number; one that starts none yields "expected a value".
  v->type = JsonValue::kNumber;
  return ReadNumber(p, &v->number);
}

}  // namespace

bool ParseJson(const std::string &text, JsonValue *out, std::string *error) {
  Parser p = {text, 0, ""};
  *out = JsonValue();
  bool ok = ReadValue(&p, out, 0);
  SkipSpace(&p);
  if (ok && p.at != text.size()) ok = Fail(&p, "text after the value");
  if (!ok) *error = p.problem;
  return ok;
}

// A linear search; with duplicate keys the first in file order wins.
const JsonValue *JsonMember(const JsonValue &object, const char *key) {
  if (object.type != JsonValue::kObject) return nullptr;
  for (const auto &m : object.members)
    if (m.first == key) return &m.second;
  return nullptr;
}

void AppendJsonString(std::string *out, const std::string &text) {
  out->push_back('"');
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (u < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", u);
      out->append(esc);
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}
