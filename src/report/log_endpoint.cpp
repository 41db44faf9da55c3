// The logging endpoint's host, kept apart so that a test program can be
// linked with another one.
#include "build_config.h"
#include "report/report_upload.h"

const char kReportLogHost[] = QN_LOG_HOST;
