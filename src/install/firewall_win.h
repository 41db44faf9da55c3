// The firewall exceptions of the installed client (Windows only: the
// firewall's COM classes). Best effort: callers ignore the result.
#pragma once
#include <stdint.h>

// Adds an enabled authorized-application entry named "QuarnelBeta" for the
// executable to the firewall's current profile unless an enabled one exists.
// An HRESULT: negative on failure, 1 when the path does not convert.
int32_t AddFirewallException(const char *executablePath);
