// The signing step of a release set: a command line of the release engineer's
// own (osslsigncode, a signing service's client) run on every installer
// before its size and SHA-256 go into the index.
#pragma once
#include <string>

// Runs command through /bin/sh with "{in}" replaced by the installer's path
// and "{out}" by a path beside it; when the command names {out}, the file it
// writes there replaces the installer. Fails, naming label, when the command
// cannot start, fails or writes no {out}.
bool SignInstaller(const std::string &command, const std::string &path, const std::string &label, std::string *error);
