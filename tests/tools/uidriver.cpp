// uidriver.exe: finds top-level windows of the prefix's session and reads or
// drives their controls, so that a test can answer a message box or a dialog
// the way a person would.
//
//   uidriver.exe COMMAND [SELECTION] [ARG]
//
// Commands:
//   list          every top-level window: HWND pid visible class caption
//   wait          wait for a matching window; prints its handle
//   texts         its child controls, one per line: id class text
//   text ID       the text of the control with id ID
//   press ID      posts WM_COMMAND for the button ID (as a click does)
//   close         posts WM_CLOSE
//   gone          wait until no matching window is left
//   watch ID      wait for a matching window, then print the text of its
//                 control ID each time it changes, until the window is gone
//
// Selection (all given criteria must hold):
//   --hwnd H  --caption TEXT  --class NAME  --pid N
//   --hidden       also match windows that are not visible
//   --timeout MS   how long wait, gone and the others look (default 10000)
//
// Output is UTF-8, fields separated by a tab; texts have \\ \n \r \t
// escaped. Exit codes: 0 done, 1 no such window (or still there for gone and
// watch at the timeout, which counts from the start), 2 usage, 3 no such
// control.
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

#include "tool_io.h"

namespace {

struct Selection {
  HWND hwnd = NULL;
  const wchar_t *caption = NULL;
  const wchar_t *class_name = NULL;
  DWORD pid = 0;
  bool hidden = false;
  DWORD timeout_ms = 10000;
};

struct Search {
  const Selection *sel;
  HWND found;
};

bool Matches(HWND w, const Selection &sel) {
  if (sel.hwnd && w != sel.hwnd) return false;
  if (!sel.hidden && !IsWindowVisible(w)) return false;
  if (sel.pid) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != sel.pid) return false;
  }
  if (sel.class_name) {
    wchar_t name[256];
    if (!GetClassNameW(w, name, 256) || wcscmp(name, sel.class_name) != 0) return false;
  }
  if (sel.caption) {
    // The caption of a top-level window is read without sending it a
    // message, so a hung window cannot block the driver here.
    wchar_t caption[1024];
    caption[0] = 0;
    GetWindowTextW(w, caption, 1024);
    if (wcscmp(caption, sel.caption) != 0) return false;
  }
  return true;
}

BOOL CALLBACK FindProc(HWND w, LPARAM param) {
  Search *search = reinterpret_cast<Search *>(param);
  if (!Matches(w, *search->sel)) return TRUE;
  search->found = w;
  return FALSE;
}

HWND FindOnce(const Selection &sel) {
  if (sel.hwnd) return IsWindow(sel.hwnd) && Matches(sel.hwnd, sel) ? sel.hwnd : NULL;
  Search search = {&sel, NULL};
  EnumWindows(FindProc, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Polls for a matching window until the timeout; NULL when none appeared.
HWND WaitFor(const Selection &sel) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND w = FindOnce(sel);
    if (w) return w;
    if (GetTickCount() - start >= sel.timeout_ms) return NULL;
    Sleep(50);
  }
}

bool WaitGone(const Selection &sel) {
  DWORD start = GetTickCount();
  for (;;) {
    if (!FindOnce(sel)) return true;
    if (GetTickCount() - start >= sel.timeout_ms) return false;
    Sleep(50);
  }
}

// Reads a window's text with WM_GETTEXT, which the system carries across
// processes; a control's text lives in its own process. The caller frees it.
wchar_t *ReadText(HWND w) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) length = 0;
  size_t cap = static_cast<size_t>(length) + 1;
  wchar_t *text = static_cast<wchar_t *>(calloc(cap, sizeof(wchar_t)));
  if (!text) return NULL;
  DWORD_PTR copied = 0;
  if (length > 0 && SendMessageTimeoutW(w, WM_GETTEXT, cap, reinterpret_cast<LPARAM>(text),
                                        SMTO_ABORTIFHUNG, 5000, &copied)) {
    text[copied < cap ? copied : cap - 1] = 0;
  }
  return text;
}

// Looks at the control's text every 20 ms, in this one process, and prints
// each new one: a text shown for a second is seen even on a loaded machine,
// where a program started for each look may come too late.
int Watch(HWND w, int id, DWORD start, DWORD timeout_ms) {
  wchar_t *last = NULL;
  bool gone = false;
  while (!(gone = !IsWindow(w)) && GetTickCount() - start < timeout_ms) {
    HWND control = GetDlgItem(w, id);
    wchar_t *text = control ? ReadText(control) : NULL;
    if (text && (!last || wcscmp(text, last) != 0)) {
      OutEscaped(text);
      Out(L"\n");
      free(last);
      last = text;
    } else {
      free(text);
    }
    Sleep(20);
  }
  free(last);
  return gone ? 0 : 1;
}

void PrintHandle(HWND w) {
  wchar_t line[32];
  _snwprintf(line, 31, L"0x%08lX", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(w)));
  line[31] = 0;
  Out(line);
}

BOOL CALLBACK ListProc(HWND w, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  wchar_t name[256] = L"";
  GetClassNameW(w, name, 256);
  wchar_t caption[1024] = L"";
  GetWindowTextW(w, caption, 1024);
  wchar_t head[64];
  _snwprintf(head, 63, L"\t%lu\t%d\t", static_cast<unsigned long>(pid), IsWindowVisible(w) ? 1 : 0);
  head[63] = 0;
  PrintHandle(w);
  Out(head);
  OutEscaped(name);
  Out(L"\t");
  OutEscaped(caption);
  Out(L"\n");
  return TRUE;
}

BOOL CALLBACK TextsProc(HWND w, LPARAM) {
  wchar_t head[32];
  _snwprintf(head, 31, L"%d\t", GetDlgCtrlID(w));
  head[31] = 0;
  wchar_t name[256] = L"";
  GetClassNameW(w, name, 256);
  Out(head);
  OutEscaped(name);
  Out(L"\t");
  wchar_t *text = ReadText(w);
  if (text) OutEscaped(text);
  free(text);
  Out(L"\n");
  return TRUE;
}

int Usage() {
  Err(L"usage: uidriver.exe list|wait|texts|text ID|press ID|close|gone|watch ID\n"
      L"       [--hwnd H] [--caption TEXT] [--class NAME] [--pid N] [--hidden] [--timeout MS]\n");
  return 2;
}

int NoWindow() {
  Err(L"uidriver: no matching window\n");
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc < 2) return Usage();
  const wchar_t *command = argv[1];
  const wchar_t *operand = NULL;
  Selection sel;
  for (int i = 2; i < argc; ++i) {
    unsigned long long n = 0;
    bool has_value = i + 1 < argc;
    if (wcscmp(argv[i], L"--hidden") == 0) {
      sel.hidden = true;
    } else if (wcscmp(argv[i], L"--caption") == 0 && has_value) {
      sel.caption = argv[++i];
    } else if (wcscmp(argv[i], L"--class") == 0 && has_value) {
      sel.class_name = argv[++i];
    } else if (wcscmp(argv[i], L"--hwnd") == 0 && has_value && ParseNumber(argv[i + 1], &n)) {
      sel.hwnd = reinterpret_cast<HWND>(static_cast<UINT_PTR>(n));
      ++i;
    } else if (wcscmp(argv[i], L"--pid") == 0 && has_value && ParseNumber(argv[i + 1], &n)) {
      sel.pid = static_cast<DWORD>(n);
      ++i;
    } else if (wcscmp(argv[i], L"--timeout") == 0 && has_value && ParseNumber(argv[i + 1], &n)) {
      sel.timeout_ms = static_cast<DWORD>(n);
      ++i;
    } else if (!operand && wcsncmp(argv[i], L"--", 2) != 0) {
      operand = argv[i];
    } else {
      return Usage();
    }
  }

  if (wcscmp(command, L"list") == 0) {
    EnumWindows(ListProc, 0);
    return 0;
  }
  if (wcscmp(command, L"gone") == 0) {
    if (WaitGone(sel)) return 0;
    Err(L"uidriver: the window is still there\n");
    return 1;
  }

  bool watch = wcscmp(command, L"watch") == 0;
  bool needs_id = wcscmp(command, L"text") == 0 || wcscmp(command, L"press") == 0 || watch;
  unsigned long long id = 0;
  if (needs_id && !ParseNumber(operand, &id)) return Usage();
  if (!needs_id && operand) return Usage();

  DWORD start = GetTickCount();
  HWND w = WaitFor(sel);
  if (!w) return NoWindow();
  if (watch) return Watch(w, static_cast<int>(id), start, sel.timeout_ms);

  if (wcscmp(command, L"wait") == 0) {
    PrintHandle(w);
    Out(L"\n");
    return 0;
  }
  if (wcscmp(command, L"texts") == 0) {
    EnumChildWindows(w, TextsProc, 0);
    return 0;
  }
  if (wcscmp(command, L"close") == 0) {
    return PostMessageW(w, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  if (needs_id) {
    HWND control = GetDlgItem(w, static_cast<int>(id));
    if (!control) {
      Err(L"uidriver: no control with that id\n");
      return 3;
    }
    if (wcscmp(command, L"press") == 0) {
      WPARAM wp = MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED);
      return PostMessageW(w, WM_COMMAND, wp, reinterpret_cast<LPARAM>(control)) ? 0 : 1;
    }
    wchar_t *text = ReadText(control);
    if (text) OutEscaped(text);
    free(text);
    Out(L"\n");
    return 0;
  }
  return Usage();
}
