// The run that the command line selects.
#pragma once

// Parses the options in args[0..count) (the arguments behind the program
// path), lets them end the run at once (the program_files hand-over, an
// invalid combination: EndsAtTheOptions), selects the message language,
// prepares and runs; the result is the process exit code. The arguments must
// live until the process ends: the options point into them.
int RunInstaller(char **args, int count);

// The default user id of this computer: the string form of the machine
// account's SID, hashed with Digest160, as 40 lower-case hex digits into
// uidText (kUidTextBytes). uidText is left as it is when a step fails.
void ComputeDefaultUid(char *uidText);
