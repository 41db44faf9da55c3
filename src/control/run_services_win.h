// The process's RunServices over the Win32 calls, shared by the install,
// update-on-top and update runs.
#pragma once
#include "common/run_services.h"

extern const RunServices kNativeRunServices;
