// The run that the command line selects.
#pragma once

// Parses the options in args[0..count) (the arguments behind the program
// path), validates them, selects the message language and runs; the result
// is the process exit code. The arguments must live until the process ends.
int RunInstaller(char **args, int count);

// The default user id of this computer: the string form of the machine
// account's SID, hashed with Digest160, as 40 lower-case hex digits into
// uidText (kUidTextBytes). uidText is left as it is when a step fails.
void ComputeDefaultUid(char *uidText);
