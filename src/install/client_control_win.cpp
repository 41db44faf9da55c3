#include <windows.h>
#include <stdlib.h>

#include "common/run_state.h"
#include "common/paths.h"
#include "common/process_helpers.h"
#include "install/client_control.h"

bool IsClientRunning() { return FindWindowA(kClientWindowClass, nullptr) != nullptr; }

static DWORD WindowProcessId(HWND window) {
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  return id;
}

static bool HasEnded(HANDLE process, DWORD waitMs) { return WaitForSingleObject(process, waitMs) == WAIT_OBJECT_0; }

void CloseRunningClient() {
  HWND window = FindWindowA(kClientWindowClass, nullptr);
  if (!window) return;
  // The process is opened once, before the request is sent, and that handle
  // is used to wait and to terminate: an id looked up again later could by
  // then belong to another process. Without the right to terminate, the
  // client can still be waited for.
  DWORD id = WindowProcessId(window);
  HANDLE process = nullptr;
  if (id) {
    process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, id);
    if (!process) process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id);
  }
  DWORD_PTR reply;
  if (SendMessageTimeoutA(window, kClientCloseMessage, 0, 0, SMTO_BLOCK, kClientReplyWaitMs, &reply)) {
    if (!process) {
      Sleep(kClientExitWaitMs);
      return;  // nothing that could be terminated
    }
    if (HasEnded(process, kClientExitWaitMs)) {
      CloseHandle(process);
      return;
    }
  }
  if (!process) return;
  if (TerminateProcess(process, 0)) HasEnded(process, kClientExitWaitMs);
  CloseHandle(process);
}

void CloseHttpsListener() {
  HWND window = FindWindowA(kListenerWindowClass, nullptr);
  if (!window) return;
  DWORD id = WindowProcessId(window);
  if (!id) return;
  // Opened before the request for the same reason as the client's.
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
  DWORD_PTR reply;
  SendMessageTimeoutA(window, kListenerCloseMessage, 0, 0, SMTO_BLOCK, kListenerReplyWaitMs, &reply);
  if (!process) return;
  TerminateProcess(process, 0);
  CloseHandle(process);
}

bool LaunchClient(const RunState *state, const char *installDirectory, const char *extraWords) {
  char *program = JoinPath(installDirectory, "QuarnelBeta.exe");
  char *line = ClientCommandLine(state->forwardArgsHead, extraWords, state->forwardArgsTail);
  bool started = program && line && StartProcess(program, line, nullptr);
  free(program);
  free(line);
  return started;
}

bool LaunchClientUpdateError(const RunState *state, const char *clientPath, int resultCode) {
  char *line = ClientUpdateErrorCommandLine(state->forwardArgsHead, resultCode, state->forwardArgsTail);
  bool started = line && StartProcess(clientPath, line, nullptr);
  free(line);
  return started;
}
