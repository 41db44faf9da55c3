/*
 * Adds a firewall exception for one executable through the firewall's COM objects.
 * OpenAuthorizedApplications walks from the manager to the local policy and the current profile to
 * reach the authorized applications, releasing each object once the next is obtained.
 * FindEnabledEntry looks the path up there, and AddEntry creates, names and adds a new entry only
 * when no enabled one was found. The path is converted to UTF-16 and held as one BSTR for both the
 * lookup and the add.
 */
#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include "common/text.h"
#include "install/firewall_win.h"

// The classes and the two interfaces created directly; the others are
// reached through the firewall manager's properties.
static const CLSID kClsidNetFwMgr = {0x304CE942, 0x6E39, 0x40D8, {0x94, 0x3A, 0xB9, 0x13, 0xC4, 0x0C, 0x9C, 0xD4}};
static const IID kIidINetFwMgr = {0xF7898AF5, 0xCAC4, 0x4632, {0xA2, 0xEC, 0xDA, 0x06, 0xE5, 0x11, 0x1A, 0xF2}};
static const CLSID kClsidNetFwAuthorizedApplication = {
    0xEC9846B3, 0x2762, 0x4A6B, {0xA2, 0x14, 0x6A, 0xCB, 0x60, 0x34, 0x62, 0xD2}};
static const IID kIidINetFwAuthorizedApplication = {
    0xB5E64FFA, 0xC2C5, 0x444E, {0xA3, 0x01, 0xFB, 0x5E, 0x00, 0x01, 0x80, 0x50}};

// Releases a COM pointer when set and nulls it, so a second Release on the same variable does
// nothing.
template <typename T>
static void Release(T *&object) {
  if (object) object->Release();
  object = nullptr;
}

// The authorized applications of the current profile, or the failure.
static HRESULT OpenAuthorizedApplications(INetFwAuthorizedApplications **apps) {
  *apps = nullptr;
  INetFwMgr *manager = nullptr;
  HRESULT hr = CoCreateInstance(kClsidNetFwMgr, nullptr, CLSCTX_INPROC_SERVER, kIidINetFwMgr,
                                reinterpret_cast<void **>(&manager));
  if (FAILED(hr)) return hr;
  INetFwPolicy *policy = nullptr;
  hr = manager->get_LocalPolicy(&policy);
  Release(manager);
  if (FAILED(hr)) return hr;
  INetFwProfile *profile = nullptr;
  hr = policy->get_CurrentProfile(&profile);
  Release(policy);
  if (FAILED(hr)) return hr;
  hr = profile->get_AuthorizedApplications(apps);
  Release(profile);
  return hr;
}

// S_OK and *enabled when the collection has an entry for the path. Only an
// enabled entry counts: a disabled one is answered with a fresh entry.
static HRESULT FindEnabledEntry(INetFwAuthorizedApplications *apps, BSTR path, bool *enabled) {
  *enabled = false;
  INetFwAuthorizedApplication *app = nullptr;
  // A failed lookup or an empty result counts as no entry rather than as an error, so the caller
  // goes on to add one.
  if (FAILED(apps->Item(path, &app)) || !app) return S_OK;
  VARIANT_BOOL state = VARIANT_FALSE;
  HRESULT hr = app->get_Enabled(&state);
  Release(app);
  if (FAILED(hr)) return hr;
  *enabled = state != VARIANT_FALSE;
  return S_OK;
}

static HRESULT AddEntry(INetFwAuthorizedApplications *apps, BSTR path) {
  INetFwAuthorizedApplication *app = nullptr;
  HRESULT hr = CoCreateInstance(kClsidNetFwAuthorizedApplication, nullptr, CLSCTX_INPROC_SERVER,
                                kIidINetFwAuthorizedApplication, reinterpret_cast<void **>(&app));
  if (FAILED(hr)) return hr;
  BSTR name = nullptr;
  hr = app->put_ProcessImageFileName(path);
  if (SUCCEEDED(hr)) {
    name = SysAllocString(L"QuarnelBeta");
    if (!name) hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) hr = app->put_Name(name);
  if (SUCCEEDED(hr)) hr = apps->Add(app);
  SysFreeString(name);
  Release(app);
  return hr;
}

int32_t AddFirewallException(const char *executablePath) {
  // 260 UTF-16 units, the size of MAX_PATH; when the conversion reports failure the result is 1, a
  // positive value that FAILED does not count as a failure.
  WChar widePath[260];
  if (Utf8ToUtf16(executablePath, widePath, 260) < 0) return 1;
  INetFwAuthorizedApplications *apps = nullptr;
  HRESULT hr = OpenAuthorizedApplications(&apps);
  if (FAILED(hr)) return hr;
  BSTR path = SysAllocString(widePath);
  bool enabled = false;
  if (!path) {
    hr = E_OUTOFMEMORY;
  } else {
    hr = FindEnabledEntry(apps, path, &enabled);
    if (SUCCEEDED(hr) && !enabled) hr = AddEntry(apps, path);
  }
  SysFreeString(path);
  Release(apps);
  return hr;
}
