// Small system helpers the runs share: starting processes, named mutexes as
// instance tests, the token's elevation type and the system version.
#pragma once
#include <stdint.h>

#include "common/text.h"

// Starts application with commandLine (both UTF-8) in the installer's
// environment and current directory. The process handle is stored in
// *process when given (the caller closes it), else closed. True when created.
bool StartProcess(const char *application, const char *commandLine, void **process);

// Waits without a time limit for the process, closes its handle and returns
// its exit code (all ones when it cannot be read).
uint32_t WaitForProcessExit(void *process);

// Creates the named mutex without owning it. False when it already existed
// (the new handle is then closed); else true with the handle, which may be
// null when creation failed, stored in *handle when given.
bool TryCreateNamedMutex(const WChar *name, void **handle);
// The same with a UTF-8 name, as the runs' system tables take it.
bool TryCreateNamedMutexUtf8(const char *name, void **handle);
// Creates the named mutex, or opens it when it exists, without owning it,
// and stores the handle (null on failure) in *handle: the caller keeps it.
void HoldNamedMutex(const WChar *name, void **handle);
void HoldNamedMutexUtf8(const char *name, void **handle);

// 0 and the token's elevation type (1 default, 2 full, 3 limited) in *type,
// or E_FAIL when the token cannot be queried (as on XP).
int32_t GetElevationType(uint32_t *type);

// True when the system is at least major.minor with at least the given
// service-pack major (and service-pack minor 0).
bool IsOsAtLeast(unsigned major, unsigned minor, unsigned servicePackMajor);

// "Windows <major> <minor> <build> <platform id>"; every number 0 when the
// query fails. out must hold kOsVersionStringSize bytes.
const int kOsVersionStringSize = 64;
void GetOsVersionString(char *out);
