// The installer's entry: fetches, converts and splits the command line and
// returns the exit code of the run it selects.
#pragma once

int InstallerMain();
