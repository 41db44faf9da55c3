/*
 * Registers the inspect and extract subcommands on a CLI::App and binds their operands, and
 * extract's --old option, to fields of InspectOptions or ExtractOptions, so that parsing fills
 * those structs in place. Extract takes FILE before DIR. Each function returns the new subcommand.
 */
#include "pack/unpack_options.h"

#include "cli/option_kinds.h"

CLI::App *DefineInspectCommand(CLI::App *app, InspectOptions *o) {
  CLI::App *c = Command(app, "inspect", "show what an installer carries",
                        "Shows the payload of an installer: trailer, header, body digest, compression, archive\n"
                        "type and entries, old-file list and patch header of a delta, or the address list.");
  Operand(c, "FILE", &o->file, "the installer");
  return c;
}

CLI::App *DefineExtractCommand(CLI::App *app, ExtractOptions *o) {
  CLI::App *c = Command(app, "extract", "write an installer's files to a directory, as the installer would",
                        "Decodes the payload as the installer does and writes its files below DIR. A delta\n"
                        "installer needs --old, the directory holding the previous version's files.");
  Text(c, "--old", "DIR", &o->old, "the previous version's files (for a delta installer)");
  Operand(c, "FILE", &o->file, "the installer");
  Operand(c, "DIR", &o->dir, "where its files go");
  return c;
}
