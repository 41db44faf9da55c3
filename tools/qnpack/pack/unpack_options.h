// The options of the commands that read an installer: inspect and extract.
#pragma once
#include <string>

#include "cli/command_definition.h"

struct InspectOptions {
  std::string file;  // the installer
};

struct ExtractOptions {
  std::string file;  // the installer
  std::string dir;   // where its files go
  std::string old;   // the previous version's files, for a delta installer
};

CLI::App *DefineInspectCommand(CLI::App *app, InspectOptions *o);
CLI::App *DefineExtractCommand(CLI::App *app, ExtractOptions *o);
