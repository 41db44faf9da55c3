// What each command hands the command line: its subcommand, defined by the
// command beside its record, and the rules across its options.
#pragma once
#include <functional>
#include <string>

namespace CLI {
class App;
}

// The rules across a command's options, checked after each option's own:
// false with *error set.
typedef std::function<bool(std::string *error)> CrossCheck;
