/*
 * Creates the client's shell links on the desktop and in the Programs folder through the
 * shell-link COM object. CreateShortcuts chooses the target, name, arguments and folders from the
 * run's options, CreateLinkIn resolves a folder and joins the path, and CreateShellLink fills in
 * and saves one link.
 */
#include <windows.h>
#include <objidl.h>
#include <shlobj.h>
#include <stdlib.h>

#include "common/run_state.h"
#include "common/paths.h"
#include "common/shell32_win.h"
#include "common/text.h"
#include "install/registration.h"
#include "install/shell_folder_win.h"
#include "install/shortcuts.h"

static const CLSID kClsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID kIidIShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID kIidIPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

bool CreateShellLink(const char *linkPath, const char *target, const char *workingDirectory,
                     const char *arguments) {
  IShellLinkW *link = nullptr;
  if (FAILED(CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidIShellLinkW,
                              reinterpret_cast<void **>(&link))))
    return false;
  IPersistFile *file = nullptr;
  if (FAILED(link->QueryInterface(kIidIPersistFile, reinterpret_cast<void **>(&file)))) {
    link->Release();
    return false;
  }
  // The setters' results are not checked; only the Save result decides the return value.
  link->SetPath(WideText(target));
  if (arguments) link->SetArguments(WideText(arguments));
  link->SetIconLocation(WideText(target), 0);
  link->SetWorkingDirectory(WideText(workingDirectory));
  bool saved = SUCCEEDED(file->Save(WideText(linkPath), TRUE));
  file->Release();
  link->Release();
  return saved;
}

static void CreateLinkIn(int csidl, const char *linkName, const char *target, const char *installDirectory,
                         const char *arguments) {
  char *folder = ShellFolder(csidl);
  if (!folder) return;
  char *linkPath = JoinPath(folder, linkName);
  // A failed join or save leaves this link out silently, and the caller never learns of it.
  if (linkPath) CreateShellLink(linkPath, target, installDirectory, arguments);
  free(linkPath);
  free(folder);
}

bool CreateShortcuts(const RunState *state, const char *installDirectory) {
  bool programFiles = state->options.programFiles;
  bool portable = state->options.portable;
  // Program-files installs point the links at the launcher; other modes point them at the client
  // executable itself.
  char *target = JoinPath(installDirectory, programFiles ? "QuarnelBetaLauncher.exe" : "QuarnelBeta.exe");
  // Without a target path nothing is created, yet the call still reports success.
  if (!target) return true;
  char *portableName = portable ? PortableLinkName(installDirectory) : nullptr;
  // A failed PortableLinkName leaves linkName null, which skips both links but still registers the
  // protocol and notifies the shell.
  const char *linkName = portable ? portableName : "QuarnelBeta.lnk";
  const char *arguments = portable ? "/portable" : nullptr;
  if (linkName) {
    // Program-files mode writes to the common folders for all users; other modes write only to the
    // current user's folders.
    CreateLinkIn(programFiles ? CSIDL_COMMON_DESKTOPDIRECTORY : CSIDL_DESKTOP, linkName, target, installDirectory,
                 arguments);
    CreateLinkIn(programFiles ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS, linkName, target, installDirectory,
                 arguments);
  }
  if (programFiles) RegisterUrlProtocol(installDirectory);
  ShellChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW | SHCNF_FLUSH | SHCNF_FLUSHNOWAIT, WideText(target), nullptr);
  free(portableName);
  free(target);
  return true;
}
