// A registry key opened (and created if missing) for writing, with UTF-8
// names and texts converted to UTF-16 at each call.
#pragma once
#include <windows.h>
#include <stdint.h>

class RegistryKey {
 public:
  // Opens root\subkey with all access, creating every missing key of the
  // path; on failure the object holds no key and every write fails.
  RegistryKey(HKEY root, const char *subkey);
  ~RegistryKey() { Close(); }
  RegistryKey(const RegistryKey &) = delete;
  RegistryKey &operator=(const RegistryKey &) = delete;

  bool IsOpen() const { return key_ != nullptr; }
  // REG_SZ with its terminator; an empty name is the key's default value.
  bool SetString(const char *name, const char *text);
  bool SetDword(const char *name, uint32_t value);
  void Close();  // harmless when already closed

 private:
  HKEY key_ = nullptr;
};

// True when root\subkey can be opened for reading.
bool KeyExists(HKEY root, const char *subkey);
