// The progress window's thread, its window procedure and the status update
// that the 30 ms timer runs.
#include "ui/progress_window_win.h"

#include <commctrl.h>

#include "common/text.h"
#include "report/result_message.h"
#include "ui/error_dialog.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/status_text.h"
#include "ui/time_left.h"

namespace {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(RunProgress::cancelQuestionLock), "the lock fits its room");

CRITICAL_SECTION *CancelQuestionLock(RunProgress *progress) {
  return reinterpret_cast<CRITICAL_SECTION *>(progress->cancelQuestionLock);
}

// Manual-reset, signalled by the window thread once the window exists or its
// creation failed; null until StartProgressWindow.
HANDLE WindowReadyEvent;
// The window, or null; written once before WindowReadyEvent is signalled.
HWND ProgressWindowHandle;

const wchar_t kWindowClass[] = L"QuarnelBetaInstaller";
const int kClientWidth = 400;
const int kClientHeight = 100;
const int kStatusLineId = 50;
const int kProgressBarId = 51;
const UINT_PTR kStatusTimer = 124;
const UINT kStatusPeriodMs = 30;

enum MarqueeState { kMarqueeNotApplied, kMarqueeOff, kMarqueeOn };

// Window-private state; only the window thread touches it.
HWND g_statusLine;
HWND g_progressBar;
MarqueeState g_marquee = kMarqueeNotApplied;
char g_shownStatus[kStatusTextSize];
TimeLeftEstimator g_timeLeft;

void ApplyMarquee(bool on) {
  MarqueeState wanted = on ? kMarqueeOn : kMarqueeOff;
  if (g_marquee == wanted) return;
  LONG style = GetWindowLongW(g_progressBar, GWL_STYLE);
  SetWindowLongW(g_progressBar, GWL_STYLE, on ? (style | PBS_MARQUEE) : (style & ~PBS_MARQUEE));
  SendMessageW(g_progressBar, PBM_SETMARQUEE, on, 0);
  g_marquee = wanted;
}

// The line and the marquee style are set only when they change, so the
// 30 ms timer causes no flicker.
void UpdateStatus(const RunProgress &shared) {
  DownloadProgressRecord progress = ReadDownloadProgress(shared);
  bool marquee = MarqueeWanted(progress);
  ApplyMarquee(marquee);
  if (!marquee) SendMessageW(g_progressBar, PBM_SETPOS, ProgressBarPosition(progress.bytesDone, progress.bytesTotal), 0);
  TrackTimeLeft(&g_timeLeft, GetTickCount(), marquee, progress.bytesDone, progress.bytesTotal);
  char status[kStatusTextSize];
  ComposeStatusText(progress, shared.abortRequested, g_timeLeft.secondsShown, status);
  if (lstrcmpA(status, g_shownStatus) == 0) return;
  lstrcpyA(g_shownStatus, status);
  WChar wide[kStatusTextSize];
  Utf8ToUtf16(status, wide, kStatusTextSize);
  SetWindowTextW(g_statusLine, wide);
}

void AskToCancel(RunProgress *progress) {
  progress->report.closeRequested = 1;
  EnterCriticalSection(CancelQuestionLock(progress));
  if (!progress->abortRequested &&
      ShowMessageBox(MessageText(kMsgCancelInstallation), kBoxWarningYesNoDefaultNo) == kButtonYes) {
    progress->report.cancelConfirmed = 1;
    progress->abortRequested = true;
  }
  LeaveCriticalSection(CancelQuestionLock(progress));
}

// The window keeps the run's progress record, given at its creation, in its
// user data.
LRESULT CALLBACK ProgressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  RunProgress *progress = reinterpret_cast<RunProgress *>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE:
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams));
      break;
    case WM_CLOSE:
      // The window is never destroyed on a user's request.
      AskToCancel(progress);
      return 0;
    case WM_SIZE:
      if (wParam == SIZE_MINIMIZED) progress->report.minimised = 1;
      break;
    case WM_ACTIVATEAPP:
      if (!wParam && !progress->downloadPhaseOver) progress->report.deactivated = 1;
      break;
    case WM_TIMER:
      if (wParam != kStatusTimer) break;
      UpdateStatus(*progress);
      SetTimer(window, kStatusTimer, kStatusPeriodMs, nullptr);
      return 0;
    case WM_MOVING:
      if (lParam) {
        const RECT *r = reinterpret_cast<const RECT *>(lParam);
        progress->report.windowX = r->left;
        progress->report.windowY = r->top;
      }
      break;
    case kErrorDialogMessage:
      return ShowErrorDialog(static_cast<int>(wParam)) ? 1 : 0;
    case kHideProgressWindowMessage:
      ShowWindow(window, SW_HIDE);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateProgressWindow(RunProgress *progress) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ProgressWindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc)) return nullptr;

  qn::WebInstallerResult1Message *report = &progress->report;
  report->dockedToCorner = 0;
  report->backgroundButtonShown = 0;

  RECT r;
  r.left = (GetSystemMetrics(SM_CXSCREEN) - kClientWidth) / 2;
  r.top = (GetSystemMetrics(SM_CYSCREEN) - kClientHeight) / 2;
  r.right = r.left + kClientWidth;
  r.bottom = r.top + kClientHeight;
  AdjustWindowRect(&r, WS_POPUP | WS_CAPTION, FALSE);
  report->windowX0 = report->windowX = r.left;
  report->windowY0 = report->windowY = r.top;

  // An update runs without a system menu, so there is no close box.
  DWORD style = progress->updateStyle ? (WS_POPUP | WS_CAPTION) : (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  WChar title[256];
  Utf8ToUtf16(MessageText(kMsgCaption), title, 256);
  HWND window = CreateWindowExW(0, kWindowClass, title, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                nullptr, nullptr, instance, progress);
  if (!window) return nullptr;

  g_statusLine = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 20, 16, 360, 30, window,
                                 reinterpret_cast<HMENU>(kStatusLineId), instance, nullptr);
  g_progressBar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 20, 50, 360, 20, window,
                                  reinterpret_cast<HMENU>(kProgressBarId), instance, nullptr);
  SendMessageW(g_statusLine, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  UpdateStatus(*progress);
  ShowWindow(window, SW_SHOW);
  SetTimer(window, kStatusTimer, kStatusPeriodMs, nullptr);
  return window;
}

DWORD WINAPI ProgressWindowThread(void *progress) {
  ProgressWindowHandle = CreateProgressWindow(static_cast<RunProgress *>(progress));
  SetEvent(WindowReadyEvent);
  // Without a window the loop still runs, with nothing to deliver.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace

void StartProgressWindow(RunProgress *progress) {
  WindowReadyEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, ProgressWindowThread, progress, 0, nullptr);
  if (thread) {
    CloseHandle(thread);
  } else if (WindowReadyEvent) {
    // No window will come: let AskRetry go on without one instead of
    // waiting for ever.
    SetEvent(WindowReadyEvent);
  }
}

HWND ReadyProgressWindow() {
  // The handle is written by the window thread before it signals the event.
  if (WindowReadyEvent) WaitForSingleObject(WindowReadyEvent, INFINITE);
  return ProgressWindowHandle;
}

void HideProgressWindow() {
  HWND window = ReadyProgressWindow();
  if (window) PostMessageW(window, kHideProgressWindowMessage, 0, 0);
}

void InitProgressLock(RunProgress *progress) { InitializeCriticalSection(CancelQuestionLock(progress)); }

void PassProgressLock(RunProgress *progress) {
  EnterCriticalSection(CancelQuestionLock(progress));
  LeaveCriticalSection(CancelQuestionLock(progress));
}
