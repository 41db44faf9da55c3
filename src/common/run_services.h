// RunServices: the operations that more than one run needs (the install,
// update-on-top and update runs and the finishing of an install): a named
// mutex, the system's version and token, the install location, the running
// client, its registration and start, the progress window and the retry
// question. The process has one such table (the Win32 layer's, or a test's
// fakes); each run's own table points to it instead of repeating these
// pointers, so that an operation is filled in one place. The operations
// that depend on the options or the forwarded arguments take the run's
// record.
#pragma once
#include <stdint.h>

struct RunState;
struct RunProgress;

struct RunServices {
  // Creates the named mutex without owning it: false when it already existed
  // (that handle is then closed), else true with the handle, which is null
  // when creation failed.
  bool (*tryCreateMutex)(const char *name, void **handle);
  bool (*isVistaOrLaterNt)();
  // True when the process token is a limited one. A token that cannot be
  // opened or queried (as before Vista) counts as elevated.
  bool (*isNotElevated)();
  const char *(*installDirectory)(const RunState *state);
  bool (*isClientRunning)();
  void (*closeRunningClient)();
  void (*closeHttpsListener)();
  bool (*registerUninstallEntry)(const RunState *state, const char *directory);
  // Starts the client executable in the directory with the extra words on
  // its command line; false when it did not start.
  bool (*launchClient)(const RunState *state, const char *directory, const char *extraWords);
  void (*startProgressWindow)(const RunState *state);  // the update run's has no close box
  void (*hideProgressWindow)();
  // Puts a failed attempt's result code to the user, noting in the run's
  // report that it did; true when the answer was Retry.
  bool (*askRetry)(RunProgress *progress, int code);
};

// True when an elevated copy of the installer can do what this process
// cannot: the system is Vista or later and the token is a limited one. The
// token is asked only on Vista and later.
inline bool CanHandToElevatedCopy(const RunServices &services) {
  return services.isVistaOrLaterNt() && services.isNotElevated();
}
