// report_tool.exe: the result report's Send, built with the logging endpoint
// at a test server on this machine (the host is compiled in; see
// cmake/win_window.cmake).
//
//   report_tool.exe host          prints the compiled-in endpoint host
//   report_tool.exe send FILE     fills the record from FILE (UTF-8, one
//                                 field a line: fields 3 to 13, 16, 17 and
//                                 19 to 27 in line order), calls Send and
//                                 prints "sent after MS"
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "report/report_upload.h"
#include "report/result_message.h"

namespace {

char *g_lines[32];
int g_count;

bool ReadFields(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  static char text[8192];
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = '\0';
  for (char *p = text; *p && g_count < 32;) {
    g_lines[g_count++] = p;
    char *end = strchr(p, '\n');
    if (!end) break;
    *end = '\0';
    p = end + 1;
  }
  return g_count == 22;
}

long long Number(int i) { return _strtoi64(g_lines[i], nullptr, 10); }

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "host") == 0) {
    printf("%s\n", kReportLogHost);
    return 0;
  }
  if (argc != 3 || strcmp(argv[1], "send") != 0 || !ReadFields(argv[2])) {
    fprintf(stderr, "usage: report_tool.exe host | send FILE (22 lines)\n");
    return 2;
  }
  qn::WebInstallerResult1Message r;
  r.downloadMs = Number(0);
  r.contentLength = Number(1);
  r.downloadRetries = Number(2);
  r.downloadError = Number(3);
  r.installerRunMs = Number(4);
  r.result = Number(5);
  r.installerExitCode = Number(6);
  r.closeRequested = static_cast<uint8_t>(Number(7));
  r.minimised = static_cast<uint8_t>(Number(8));
  r.backgroundClicked = static_cast<uint8_t>(Number(9));
  r.cancelConfirmed = static_cast<uint8_t>(Number(10));
  r.deactivated = static_cast<uint8_t>(Number(11));
  r.errorShown = static_cast<uint8_t>(Number(12));
  r.dockedToCorner = static_cast<uint8_t>(Number(13));
  r.backgroundButtonShown = static_cast<uint8_t>(Number(14));
  r.windowX0 = Number(15);
  r.windowY0 = Number(16);
  r.windowX = Number(17);
  r.windowY = Number(18);
  r.installerName = g_lines[19];
  r.uid = g_lines[20];
  r.osVersion = g_lines[21];
  DWORD start = GetTickCount();
  r.Send();
  printf("sent after %lu\n", static_cast<unsigned long>(GetTickCount() - start));
  fflush(stdout);
  return 0;
}
