// The signing step of a release set: a command line of the release engineer's
// own (osslsigncode, a signing service's client) run on every installer
// before its size and SHA-256 go into the index.
//
// The command runs without a shell. It is split into words once, as a
// shell splits plain words (blanks separate; '...' keeps its text as it is;
// "..." too, apart from \" \\ \$ and \`; a backslash outside quotes keeps the
// next character), and then "{in}" and "{out}" are replaced inside each word
// in one pass. A path therefore arrives as (part of) one argument whatever it
// holds (blanks, quotes, "$(...)", "{out}"), and nothing of it is read again.
// Pipes, redirections and variables are not a shell's here: a command that
// needs them is written as  sh -c '... "$1" ... "$2"' sh {in} {out}.
#pragma once
#include <string>

// Signs the installer at path, named label in errors. The command works on a
// copy in a private folder beside path (so that files it adds there are
// never part of the set), in a process group of its own that a stopped run
// stops too. What it leaves at {out} (or, without {out}, at {in}) replaces
// the installer only when it is the installer that was built with at most a
// certificate table added (see signed_image.h). Fails, naming label, when
// the command cannot start, fails, writes no {out}, or changed the installer
// in any other way.
bool SignInstaller(const std::string &command, const std::string &path, const std::string &label, std::string *error);
