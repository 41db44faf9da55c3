// The kinds of option every command is made of, git's OPT_* way: each names
// what it reads and takes only what that kind needs, so that every command
// speaks alike in its help and its errors.
#pragma once
#include <stdint.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "cli/command_definition.h"

// A check of one value: the fault, or "" when the value is fine. CLI11 puts
// the option's name in front of it.
typedef std::function<std::string(std::string &)> Check;
CLI::Validator Rule(Check check);

// A subcommand with its one-line summary and the text its help ends with.
CLI::App *Command(CLI::App *app, const char *word, const char *summary, const char *text);

CLI::Option *Text(CLI::App *c, const char *name, const char *value, std::string *field, const char *help);
// A text the command does not run without; an empty value counts as none.
CLI::Option *Needed(CLI::App *c, const char *name, const char *value, std::string *field, const char *help);
// A text that may be left out, but not given empty.
CLI::Option *Given(CLI::App *c, const char *name, const char *value, std::string *field, const char *help);
CLI::Option *Operand(CLI::App *c, const char *name, std::string *field, const char *help);
// An http:// or https:// address the command needs.
CLI::Option *Address(CLI::App *c, const char *name, std::string *field, const char *help);
// May be given more than once; each value is kept.
CLI::Option *Repeated(CLI::App *c, const char *name, const char *value, std::vector<std::string> *field,
                      const char *help);
// A decimal or 0x-hexadecimal number from min to max.
CLI::Option *Number(CLI::App *c, const char *name, uint32_t *field, uint32_t min, uint32_t max, const char *help);
// A ratio such as 0.8: digits with an optional fraction, above 0.
CLI::Option *Ratio(CLI::App *c, const char *name, double *field, const std::string &help);
CLI::Option *Switch(CLI::App *c, const char *name, bool *field, const char *help);

// The installer downloads with an HTTP GET and checks for status 200.
bool IsDownloadAddress(const std::string &url);
extern const Check kAddress;
