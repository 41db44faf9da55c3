#include "control/entry.h"

int InstallerMain() { return 0; }
