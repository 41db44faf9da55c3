// A small JSON reader for the release index: the whole text into a tree of
// values. Nesting is limited so that a hostile file cannot exhaust the stack.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct JsonNamedValue;

struct JsonValue {
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // strings as UTF-8
  std::vector<JsonValue> items;
  std::vector<JsonNamedValue> members;  // in file order
};

// An object's member. Its own record rather than a std::pair: the pair's
// constructor traits would ask whether JsonValue is complete while JsonValue
// itself is being defined, which some standard libraries refuse.
struct JsonNamedValue {
  std::string first;  // the name
  JsonValue second;
};

// False with *error (and the byte offset) when text is not one JSON value.
bool ParseJson(const std::string &text, JsonValue *out, std::string *error);

// The member named key of an object; null when absent or not an object.
const JsonValue *JsonMember(const JsonValue &object, const char *key);

// Appends text as a JSON string literal (quotes, escapes; UTF-8 kept as it is).
void AppendJsonString(std::string *out, const std::string &text);
