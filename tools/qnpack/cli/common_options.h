// The options every command takes, defined once and composed into each.
#pragma once
#include <CLI/CLI.hpp>

struct CommonOptions {
  bool quiet = false;  // no progress on stderr
};

void DefineCommonOptions(CLI::App *c, CommonOptions *o);
