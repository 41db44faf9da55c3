// The Authenticode check of a downloaded installer before it runs.
#pragma once
#include "common/text.h"

// Opens the file at path so that nobody can write or delete it, and checks
// its signature (WinVerifyTrust, generic verify v2, no UI, no revocation
// check) and, when the running installer is signed itself, that the same
// subject signed both. True with the open handle in *hold (the caller closes
// it once the installer has started); false, with nothing held, when the
// file must not run, also when wintrust.dll or one of its functions is
// missing.
bool HoldTrustedInstaller(const WChar *path, void **hold);
