// The Authenticode check through wintrust.dll, loaded at run time from the
// system directory. The signer's subject and issuer are read from the
// verified state (WTHelperProvDataFromStateData), so the names compared are
// those whose signature was checked, not any certificate that merely sits in
// the file.
#include <windows.h>
#include <softpub.h>
#include <stdlib.h>
#include <string.h>
#include <wintrust.h>

#include "common/system_library_win.h"
#include "payload/format/own_image_win.h"
#include "web/signature_check.h"
#include "web/signature_policy.h"

namespace {

typedef LONG(WINAPI *WinVerifyTrustFn)(HWND, GUID *, LPVOID);
typedef CRYPT_PROVIDER_DATA *(WINAPI *ProvDataFromStateDataFn)(HANDLE);
typedef CRYPT_PROVIDER_SGNR *(WINAPI *ProvSignerFromChainFn)(CRYPT_PROVIDER_DATA *, DWORD, BOOL, DWORD);

struct Wintrust {
  WinVerifyTrustFn verify;
  ProvDataFromStateDataFn providerData;
  ProvSignerFromChainFn signer;
};

bool LoadWintrust(Wintrust *w) {
  HMODULE dll = LoadSystemLibrary(L"wintrust.dll");
  if (!dll) return false;
  w->verify = reinterpret_cast<WinVerifyTrustFn>(GetProcAddress(dll, "WinVerifyTrust"));
  w->providerData = reinterpret_cast<ProvDataFromStateDataFn>(GetProcAddress(dll, "WTHelperProvDataFromStateData"));
  w->signer = reinterpret_cast<ProvSignerFromChainFn>(GetProcAddress(dll, "WTHelperGetProvSignerFromChain"));
  return w->verify && w->providerData && w->signer;
}

// Copies the signer certificate's encoded subject and issuer names into one
// heap block: finding->subject points at its start (the caller frees it),
// finding->issuer behind the subject. False when there is no signer to name.
bool CopySignerNames(const Wintrust &w, HANDLE state, SignatureFinding *finding) {
  CRYPT_PROVIDER_DATA *provider = w.providerData(state);
  CRYPT_PROVIDER_SGNR *signer = provider ? w.signer(provider, 0, FALSE, 0) : nullptr;
  if (!signer || signer->csCertChain == 0 || !signer->pasCertChain || !signer->pasCertChain[0].pCert) return false;
  const CERT_INFO *info = signer->pasCertChain[0].pCert->pCertInfo;
  const CERT_NAME_BLOB &subject = info->Subject;
  const CERT_NAME_BLOB &issuer = info->Issuer;
  if (subject.cbData == 0 || issuer.cbData == 0) return false;
  uint8_t *copy = static_cast<uint8_t *>(malloc(subject.cbData + issuer.cbData));
  if (!copy) return false;
  memcpy(copy, subject.pbData, subject.cbData);
  memcpy(copy + subject.cbData, issuer.pbData, issuer.cbData);
  finding->subject = copy;
  finding->subjectLength = subject.cbData;
  finding->issuer = copy + subject.cbData;
  finding->issuerLength = issuer.cbData;
  return true;
}

// Verifies the file (by path, and through file when given). A valid finding
// carries a heap copy of the signer's names that the caller frees; a valid
// signature whose signer cannot be named counts as invalid.
SignatureFinding Examine(const Wintrust &w, const WCHAR *path, HANDLE file) {
  WINTRUST_FILE_INFO info;
  ZeroMemory(&info, sizeof info);
  info.cbStruct = sizeof info;
  info.pcwszFilePath = path;
  info.hFile = file;
  WINTRUST_DATA data;
  ZeroMemory(&data, sizeof data);
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
  LONG status = w.verify(noWindow, &action, &data);

  SignatureFinding finding = {kSignatureInvalid, nullptr, 0, nullptr, 0};
  if (status == static_cast<LONG>(TRUST_E_NOSIGNATURE)) {
    finding.state = kSignatureAbsent;
  } else if (status == 0) {
    if (CopySignerNames(w, data.hWVTStateData, &finding)) finding.state = kSignatureValid;
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  w.verify(noWindow, &action, &data);
  return finding;
}

SignatureFinding ExamineOwnImage(const Wintrust &w) {
  WCHAR path[MAX_PATH];
  if (!GetOwnImagePathW(path)) return {kSignatureInvalid, nullptr, 0, nullptr, 0};
  return Examine(w, path, nullptr);
}

}  // namespace

bool HoldTrustedInstaller(const WChar *path, void **hold) {
  *hold = nullptr;
  Wintrust w;
  if (!LoadWintrust(&w)) return false;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  SignatureFinding download = Examine(w, path, file);
  SignatureFinding own = ExamineOwnImage(w);
  bool allowed = MayRunDownload(own, download);
  free(const_cast<uint8_t *>(download.subject));
  free(const_cast<uint8_t *>(own.subject));
  if (!allowed) {
    CloseHandle(file);
    return false;
  }
  *hold = file;
  return true;
}
