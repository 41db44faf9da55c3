// Upload of the report line to the logging endpoint.
#pragma once

enum { kReportUploadWaitMs = 5000 };

// Starts the upload of line (a heap copy that the upload frees) on a thread
// of its own and returns when it has ended or after kReportUploadWaitMs,
// whichever comes first; an unfinished upload runs on until the process ends.
// Every failure is silent.
void UploadReportLine(char *line);

// "https://", the endpoint host, "/?m=" and the percent-encoded line (cut at
// a whole encoded byte to fit kEncodedLineSize). A heap string that the
// caller frees, or null when memory runs out.
char *BuildReportAddress(const char *line);

// The endpoint host, a build setting.
extern const char kReportLogHost[];

#ifndef _WIN32
// Host stand-in of the upload: the last line handed over, or null.
const char *HostLastUploadedLine();
#endif
