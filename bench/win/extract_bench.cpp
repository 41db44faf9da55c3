// extract_bench.exe: the figures of the extraction benchmark, measured inside
// one process under Wine.
//
//   extract_bench.exe decode INSTALLER           bare decoding of the payload
//   extract_bench.exe extract INSTALLER TARGET   the installer's extraction
//   extract_bench.exe unflushed INSTALLER TARGET the same without the flush of
//                                                each file and with plain moves,
//                                                for the cost of durability
//
// Prints "ms N", "result N", "peak_private N" and "peak_working_set N" (bytes,
// from GetProcessMemoryInfo) on stdout, one per line.
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <string.h>

#include "common/text.h"
#include "payload/extract/extract.h"
#include "payload/format/decode.h"
#include "payload/format/grow_buffer.h"
#include "payload/format/image_view.h"
#include "payload/txn/system_ops_win.h"

static void Say(const char *name, unsigned long long value) {
  char line[64];
  snprintf(line, sizeof line, "%s %llu\n", name, value);
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(strlen(line)), &written, nullptr);
}

int wmain(int argc, wchar_t **argv) {
  bool unflushed = argc == 4 && wcscmp(argv[1], L"unflushed") == 0;
  bool extract = unflushed || (argc == 4 && wcscmp(argv[1], L"extract") == 0);
  if (!extract && !(argc == 3 && wcscmp(argv[1], L"decode") == 0)) return 0x7FFF0001;
  char installer[4096], target[4096] = "";
  if (Utf16ToUtf8(argv[2], installer, sizeof installer) < 0) return 0x7FFF0001;
  if (extract && Utf16ToUtf8(argv[3], target, sizeof target) < 0) return 0x7FFF0001;

  uint8_t header[4] = {0, 0, 0, 0};
  uint32_t bodyLength;
  ImageView *image;
  const uint8_t *body = LocatePayload(installer, header, &bodyLength, &image);
  if (!body) return 0x7FFF0002;

  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  SystemOps ops = *NativeSystemOps();
  if (unflushed) {
    ops.writeFlushedFile = ops.writeWholeFile;
    ops.moveFileThrough = ops.moveFile;
  }
  int result;
  if (extract) {
    result = ExtractPayload(target, body, bodyLength, &ops);
  } else {
    GrowBuffer decoded;
    GrowInit(&decoded);
    result = DecodePayloadBody(body, bodyLength, &decoded);
    GrowRelease(&decoded);
  }
  QueryPerformanceCounter(&end);

  PROCESS_MEMORY_COUNTERS counters;
  memset(&counters, 0, sizeof counters);
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  Say("ms", (end.QuadPart - begin.QuadPart) * 1000 / frequency.QuadPart);
  Say("result", result);
  Say("peak_private", counters.PeakPagefileUsage);
  Say("peak_working_set", counters.PeakWorkingSetSize);
  ImageViewClose(image);
  return result;
}
