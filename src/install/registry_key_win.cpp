/*
 * Wraps one registry key handle: the constructor opens or creates it, the setters write UTF-8
 * values through it as UTF-16, and Close releases it. KeyExists probes a path without keeping a
 * handle.
 */
#include "install/registry_key_win.h"

#include "common/text.h"

RegistryKey::RegistryKey(HKEY root, const char *subkey) {
  HKEY key;
  if (RegCreateKeyExW(root, WideText(subkey), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
      ERROR_SUCCESS)
    key_ = key;
}

bool RegistryKey::SetString(const char *name, const char *text) {
  if (!key_ || !text) return false;  // a text that could not be built is not written
  WideText wideName(name);
  WideText wideText(text);
  // The byte count includes the UTF-16 terminator, so "ab" gives (2 + 1) * 2 = 6 bytes.
  DWORD bytes = static_cast<DWORD>((lstrlenW(wideText) + 1) * sizeof(WCHAR));
  return RegSetValueExW(key_, wideName, 0, REG_SZ, reinterpret_cast<const BYTE *>(wideText.get()), bytes) ==
         ERROR_SUCCESS;
}

bool RegistryKey::SetDword(const char *name, uint32_t value) {
  if (!key_) return false;
  DWORD data = value;
  return RegSetValueExW(key_, WideText(name), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&data), sizeof data) ==
         ERROR_SUCCESS;
}

void RegistryKey::Close() {
  // Nulling the handle lets the destructor run Close again after an explicit Close.
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

bool KeyExists(HKEY root, const char *subkey) {
  HKEY key;
  if (RegOpenKeyExW(root, WideText(subkey), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // The handle is only a probe and is closed at once.
  RegCloseKey(key);
  return true;
}
