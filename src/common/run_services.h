// RunServices: the operations that more than one run needs (the install,
// update-on-top and update runs and the finishing of an install): a named
// mutex, the system's version and token, the install location, the running
// client, its registration and start, the progress window and the retry
// question. The process has one such table (the Win32 layer's, or a test's
// fakes); each run's own table points to it instead of repeating these
// pointers, so that an operation is filled in one place.
#pragma once
#include <stdint.h>

struct RunServices {
  // Creates the named mutex without owning it: false when it already existed
  // (that handle is then closed), else true with the handle, which is null
  // when creation failed.
  bool (*tryCreateMutex)(const char *name, void **handle);
  bool (*isVistaOrLaterNt)();
  long (*isNotElevated)();  // 1 when limited; 0 or E_FAIL count as elevated
  const char *(*installDirectory)();
  bool (*isClientRunning)();
  void (*closeRunningClient)();
  void (*closeHttpsListener)();
  bool (*registerUninstallEntry)(const char *directory);
  // Starts the client executable in the directory with the extra words on
  // its command line; false when it did not start.
  bool (*launchClient)(const char *directory, const char *extraWords);
  void (*startProgressWindow)();
  void (*hideProgressWindow)();
  // Puts a failed attempt's result code to the user; true when the answer
  // was Retry.
  bool (*askRetry)(int code);
};
