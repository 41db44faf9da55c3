// extract_tool.exe: runs the installer's extraction of an installer file's
// payload into a directory, as the install run will, and ends with its
// result code.
//
//   extract_tool.exe INSTALLER TARGET [--wait-for FILE]
//
// Writes "pid N" on stdout first (the number in this process's temporary
// names); with --wait-for it then waits until FILE exists before extracting,
// so that a test can prepare the target knowing that number. Ends with the
// extraction's result, or 201 for usage errors and 202 when the installer
// cannot be read or holds no payload (numbers no extraction gives, and which
// survive the 8 bits of an exit status that Wine hands to Unix).
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "common/text.h"
#include "payload/extract/extract.h"
#include "payload/format/image_view.h"
#include "payload/txn/system_ops_win.h"

static void Say(const char *text) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

int wmain(int argc, wchar_t **argv) {
  const int kExitUsage = 201;
  const int kExitNoPayload = 202;
  if (argc != 3 && !(argc == 5 && wcscmp(argv[3], L"--wait-for") == 0)) {
    Say("usage: extract_tool.exe INSTALLER TARGET [--wait-for FILE]\n");
    return kExitUsage;
  }
  char line[32];
  snprintf(line, sizeof line, "pid %lu\n", GetCurrentProcessId());
  Say(line);

  char installer[4096], target[4096];
  if (Utf16ToUtf8(argv[1], installer, sizeof installer) < 0 || Utf16ToUtf8(argv[2], target, sizeof target) < 0) {
    return kExitUsage;
  }
  uint8_t header[4] = {0, 0, 0, 0};
  uint32_t bodyLength;
  ImageView *image;
  const uint8_t *body = LocatePayload(installer, header, &bodyLength, &image);
  if (!body) return kExitNoPayload;

  if (argc == 5) {
    while (GetFileAttributesW(argv[4]) == INVALID_FILE_ATTRIBUTES) Sleep(10);
  }
  int result = ExtractPayload(target, body, bodyLength, NativeSystemOps(), nullptr);
  ImageViewClose(image);
  return result;
}
