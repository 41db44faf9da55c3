// window_tool.exe COMMAND-FILE: drives the progress window and the error
// dialog the way the runs do, for tests under Wine. It reads one command a
// line from COMMAND-FILE (the test appends to it; the tool polls) and
// answers each on standard output with one line:
//
//   language KEY          select the language of tag KEY   -> ok
//   update-mode           the window of an update run      -> ok
//   take-class            register the window class first, so the window
//                         cannot be created                -> ok
//   start                 StartProgressWindow and wait     -> window 0xH thread N main N
//   progress D T F C      progress record: D bytes of T, downloading F,
//                         retry countdown C                -> ok
//   phase-over            downloadPhaseOver = true         -> ok
//   hide                  post the hide message            -> ok
//   ask CODE              AskRetry(CODE) on this thread; a watcher prints
//                         "box owner 0xH thread N" when the box appears, or
//                         "box none" when AskRetry returned without one,
//                         then                             -> answer 0|1
//   lock                  pass through the cancel-question lock as the download does
//                                                          -> locked after MS
//   style                 window style and bar state       -> style 0xS bar 0xB pos P
//   active                the active window of the window's thread, after
//                         a message sent there has been handled -> active 0xH
//   state                 the shared flags and report fields
//   minimise              what the minimise box does (SC_MINIMIZE)  -> ok
//   restore               SC_RESTORE and make it the foreground window -> ok
//   moving X Y            the message a drag sends, with the window's
//                         new left and top                 -> ok
//   thread                the id of the thread that runs the commands
//   quit                  end the process
#include <windows.h>
#include <commctrl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "report/result_message.h"
#include "ui/error_dialog.h"
#include "ui/messages.h"
#include "ui/progress_window_win.h"

namespace {

void Say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\n");
  fflush(stdout);
}

unsigned long Hex(HWND w) { return static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(w)); }

volatile bool g_asking;

// Finds this process's message box while AskRetry runs and reports its owner
// and thread.
DWORD WINAPI WatchForBox(void *) {
  while (g_asking) {
    HWND box = nullptr;
    while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr) {
      DWORD pid = 0;
      DWORD thread = GetWindowThreadProcessId(box, &pid);
      if (pid == GetCurrentProcessId() && IsWindowVisible(box)) {
        Say("box owner 0x%08lX thread %lu", Hex(GetWindow(box, GW_OWNER)), static_cast<unsigned long>(thread));
        return 0;
      }
    }
    Sleep(10);
  }
  Say("box none");
  return 0;
}

void NoWindowClass() {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QuarnelBetaInstaller";
  RegisterClassExW(&wc);
}

// The record the run shares with the window; update-mode sets its style.
RunProgress g_progress;

void Run(char *line) {
  char *word = strtok(line, " \t\r\n");
  if (!word) return;
  if (strcmp(word, "language") == 0) {
    char name[64];
    snprintf(name, sizeof name, "QuarnelSetup_%s.exe", strtok(nullptr, " \r\n"));
    SelectLanguage(name);
    Say("ok");
  } else if (strcmp(word, "update-mode") == 0) {
    g_progress.updateStyle = true;
    Say("ok");
  } else if (strcmp(word, "take-class") == 0) {
    NoWindowClass();
    Say("ok");
  } else if (strcmp(word, "start") == 0) {
    StartProgressWindow(&g_progress);
    HWND window = ReadyProgressWindow();
    DWORD thread = window ? GetWindowThreadProcessId(window, nullptr) : 0;
    Say("window 0x%08lX thread %lu main %lu", Hex(window), static_cast<unsigned long>(thread),
        static_cast<unsigned long>(GetCurrentThreadId()));
  } else if (strcmp(word, "progress") == 0) {
    g_progress.bytesDone = strtoul(strtok(nullptr, " "), nullptr, 10);
    g_progress.bytesTotal = strtoul(strtok(nullptr, " "), nullptr, 10);
    g_progress.downloading = strtoul(strtok(nullptr, " "), nullptr, 10) != 0;
    g_progress.retryCountdown = strtoul(strtok(nullptr, " \r\n"), nullptr, 10);
    Say("ok");
  } else if (strcmp(word, "phase-over") == 0) {
    g_progress.downloadPhaseOver = true;
    Say("ok");
  } else if (strcmp(word, "hide") == 0) {
    PostMessageW(ReadyProgressWindow(), kHideProgressWindowMessage, 0, 0);
    Say("ok");
  } else if (strcmp(word, "ask") == 0) {
    int code = atoi(strtok(nullptr, " \r\n"));
    g_asking = true;
    HANDLE watcher = CreateThread(nullptr, 0, WatchForBox, nullptr, 0, nullptr);
    bool retry = AskRetry(&g_progress, code);
    g_asking = false;
    if (watcher) {
      WaitForSingleObject(watcher, INFINITE);
      CloseHandle(watcher);
    }
    Say("answer %d", retry ? 1 : 0);
  } else if (strcmp(word, "lock") == 0) {
    DWORD start = GetTickCount();
    PassProgressLock(&g_progress);
    Say("locked after %lu", static_cast<unsigned long>(GetTickCount() - start));
  } else if (strcmp(word, "style") == 0) {
    HWND bar = GetDlgItem(ReadyProgressWindow(), 51);
    Say("style 0x%08lX bar 0x%08lX pos %ld", static_cast<unsigned long>(GetWindowLongW(ReadyProgressWindow(), GWL_STYLE)),
        static_cast<unsigned long>(GetWindowLongW(bar, GWL_STYLE)),
        static_cast<long>(SendMessageW(bar, PBM_GETPOS, 0, 0)));
  } else if (strcmp(word, "active") == 0) {
    // The thread sets its active window before it sends the activation
    // messages, and handles a message sent from here only after those: once
    // this says 0, the window has had its deactivation.
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    DWORD thread = GetWindowThreadProcessId(ReadyProgressWindow(), nullptr);
    HWND active = GetGUIThreadInfo(thread, &info) ? info.hwndActive : nullptr;
    SendMessageW(ReadyProgressWindow(), WM_NULL, 0, 0);
    Say("active 0x%08lX", Hex(active));
  } else if (strcmp(word, "state") == 0) {
    const qn::WebInstallerResult1Message &r = g_progress.report;
    Say("abort %d close %d cancel %d minimised %d deactivated %d errorShown %d docked %d button %d "
        "x0 %lld y0 %lld x %lld y %lld",
        g_progress.abortRequested ? 1 : 0, r.closeRequested, r.cancelConfirmed, r.minimised, r.deactivated, r.errorShown,
        r.dockedToCorner, r.backgroundButtonShown, static_cast<long long>(r.windowX0),
        static_cast<long long>(r.windowY0), static_cast<long long>(r.windowX), static_cast<long long>(r.windowY));
  } else if (strcmp(word, "minimise") == 0) {
    PostMessageW(ReadyProgressWindow(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    Say("ok");
  } else if (strcmp(word, "restore") == 0) {
    PostMessageW(ReadyProgressWindow(), WM_SYSCOMMAND, SC_RESTORE, 0);
    SetForegroundWindow(ReadyProgressWindow());
    Say("ok");
  } else if (strcmp(word, "moving") == 0) {
    RECT r;
    r.left = atoi(strtok(nullptr, " "));
    r.top = atoi(strtok(nullptr, " \r\n"));
    r.right = r.left + 400;
    r.bottom = r.top + 100;
    SendMessageW(ReadyProgressWindow(), WM_MOVING, WMSZ_LEFT, reinterpret_cast<LPARAM>(&r));
    Say("ok");
  } else if (strcmp(word, "thread") == 0) {
    Say("thread %lu", static_cast<unsigned long>(GetCurrentThreadId()));
  } else if (strcmp(word, "quit") == 0) {
    Say("bye");
    ExitProcess(0);
  } else {
    Say("unknown %s", word);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: window_tool.exe COMMAND-FILE\n");
    return 2;
  }
  InitProgressLock(&g_progress);
  // The record is set as it is at process start, with other values than the
  // zeros the window must write.
  g_progress.report = qn::WebInstallerResult1Message();
  g_progress.report.dockedToCorner = 7;
  g_progress.report.backgroundButtonShown = 7;

  char pending[4096];
  size_t have = 0;
  long long consumed = 0;
  for (;;) {
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      LARGE_INTEGER at;
      at.QuadPart = consumed;
      SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
      DWORD got = 0;
      if (ReadFile(file, pending + have, static_cast<DWORD>(sizeof pending - 1 - have), &got, nullptr)) {
        have += got;
        consumed += got;
      }
      CloseHandle(file);
    }
    char *newline;
    while ((newline = static_cast<char *>(memchr(pending, '\n', have))) != nullptr) {
      *newline = '\0';
      size_t used = static_cast<size_t>(newline - pending) + 1;
      Run(pending);
      memmove(pending, pending + used, have - used);
      have -= used;
    }
    Sleep(20);
  }
}
