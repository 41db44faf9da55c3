// Host stand-in of the upload: keeps the line instead of sending it.
#include <stdlib.h>

#include "report/report_upload.h"

static char *g_lastLine;

void UploadReportLine(char *line) {
  free(g_lastLine);
  g_lastLine = line;
}

const char *HostLastUploadedLine() { return g_lastLine; }
