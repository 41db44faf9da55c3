/*
 * Builds each option kind on CLI11 from a few private parsers and checks, so commands share the
 * same parsing and error text. Number and Ratio pass a check that fills the error text, then parse
 * again in the callback that stores the value.
 */
#include "cli/option_kinds.h"

#include <stdlib.h>
#include <string.h>

namespace {

bool ParseNumber(const std::string &text, uint32_t max, uint32_t *out) {
  if (text.empty()) return false;
  const char *s = text.c_str();
  int base = 10;
  // A "0x" prefix counts only when a digit follows, so "0x" alone fails at the 'x' under base 10.
  if (text.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  uint64_t v = 0;
  for (; *s; s++) {
    int digit;
    if (*s >= '0' && *s <= '9') digit = *s - '0';
    else if (base == 16 && *s >= 'a' && *s <= 'f') digit = *s - 'a' + 10;
    else if (base == 16 && *s >= 'A' && *s <= 'F') digit = *s - 'A' + 10;
    else return false;
    v = v * base + digit;
    // Checking after each digit keeps v within uint64: for example, with max 255, "0x100" reaches
    // 256 and is refused. Signs are refused, and *out is written only on success.
    if (v > max) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseRatio(const std::string &text, double *out) {
  // Only digits and dots reach strtod, so signs, exponents, spaces, "inf" and hex forms never
  // parse.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char *end = nullptr;
  double v = strtod(text.c_str(), &end);
  // A leftover character rejects "1.2.3" and ".", and the test v > 0 rejects "0" and "0.0".
  if (*end != 0 || !(v > 0)) return false;
  *out = v;
  return true;
}

const Check kNotEmpty = [](std::string &v) { return v.empty() ? std::string("needs a value") : std::string(); };

Check NumberIn(uint32_t min, uint32_t max) {
  return [=](std::string &v) {
    uint32_t n;
    if (ParseNumber(v, max, &n) && n >= min) return std::string();
    return "needs a number from " + std::to_string(min) + " to " + std::to_string(max);
  };
}

const Check kRatio = [](std::string &v) {
  double r;
  return ParseRatio(v, &r) ? std::string() : std::string("needs a number above 0, such as 0.8");
};

}  // namespace

const Check kAddress = [](std::string &v) {
  return IsDownloadAddress(v) ? std::string() : "\"" + v + "\": not an http:// or https:// address";
};

bool IsDownloadAddress(const std::string &url) {
  std::string lower;
  for (char c : url) {
    // Control bytes, space and DEL fail the address, while bytes of 0x80 and above pass.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (const char *scheme : {"http://", "https://"}) {
    size_t n = strlen(scheme);
    if (lower.size() > n && lower.compare(0, n, scheme) == 0) return true;
  }
  return false;
}

// The validator has no description or name; its message comes only from the check's returned text.
CLI::Validator Rule(Check check) { return CLI::Validator(std::move(check), "", ""); }

CLI::App *Command(CLI::App *app, const char *word, const char *summary, const char *text) {
  CLI::App *c = app->add_subcommand(word, summary);
  c->footer(text);
  return c;
}

CLI::Option *Text(CLI::App *c, const char *name, const char *value, std::string *field, const char *help) {
  return c->add_option(name, *field, help)->type_name(value);
}

CLI::Option *Needed(CLI::App *c, const char *name, const char *value, std::string *field, const char *help) {
  // The not-empty check plus required means an empty value fails just as a missing one does.
  return Given(c, name, value, field, help)->required();
}

CLI::Option *Given(CLI::App *c, const char *name, const char *value, std::string *field, const char *help) {
  return Text(c, name, value, field, help)->check(Rule(kNotEmpty));
}

CLI::Option *Operand(CLI::App *c, const char *name, std::string *field, const char *help) {
  // Unlike Given, this takes no not-empty check, so an empty value is accepted.
  return c->add_option(name, *field, help)->required();
}

CLI::Option *Address(CLI::App *c, const char *name, std::string *field, const char *help) {
  return Text(c, name, "URL", field, help)->required()->check(Rule(kAddress));
}

CLI::Option *Repeated(CLI::App *c, const char *name, const char *value, std::vector<std::string> *field,
                      const char *help) {
  // Each occurrence takes exactly one value, and TakeAll keeps every occurrence in order.
  return c->add_option(name, *field, help)
      ->type_name(value)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

CLI::Option *Number(CLI::App *c, const char *name, uint32_t *field, uint32_t min, uint32_t max, const char *help) {
  return c
      ->add_option_function<std::string>(
          name, [=](const std::string &v) { ParseNumber(v, max, field); }, help)
      ->type_name("N")
      ->check(Rule(NumberIn(min, max)));
}

CLI::Option *Ratio(CLI::App *c, const char *name, double *field, const std::string &help) {
  return c
      ->add_option_function<std::string>(
          name, [=](const std::string &v) { ParseRatio(v, field); }, help)
      ->type_name("R")
      ->check(Rule(kRatio));
}

CLI::Option *Switch(CLI::App *c, const char *name, bool *field, const char *help) {
  // disable_flag_override refuses a value given to the flag, such as --quiet=false.
  return c->add_flag(name, *field, help)->disable_flag_override();
}
