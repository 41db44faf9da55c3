// Exit codes of the release tool (its own, not the installer's).
#pragma once

enum QnpackExitCode {
  kQnpackSuccess = 0,
  kQnpackFailed = 1,  // an input could not be read, a check failed or an output could not be written
  kQnpackUsage = 2,   // the command line was not understood
};
