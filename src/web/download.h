// One HTTP(S) GET of an address into an open file through WinINet, with the
// system's proxy settings. Retrying is the caller's business.
#pragma once

struct RunProgress;

// Downloads address (passed to InternetOpenUrlA unchanged) into file, a
// handle opened for writing and positioned at its start; the file is not
// closed. Feeds the progress record, pauses at its cancel-question lock
// before every read, and stores downloadMs, downloadError and (on a 200
// answer) contentLength in its result report.
// Returns:
//   kResultSuccess - the whole body was written
//   kResultOutOfMemory - a write failed or was short
//   kResultCancelled - the user confirmed cancelling
//   kResultNoConnection - the Internet handle cannot be opened or a read
//     failed
//   kResultHttpStatus - a status other than 200
//   kResultAddressNotOpened - the address cannot be opened
//   kResultBadBody - the body does not begin with "MZ" or its length differs
//     from the announced content length
int DownloadToFile(RunProgress *progress, const char *address, void *file);

struct PartialDownload;

// DownloadToFile for a file that may hold the start of an earlier attempt's
// body: file is open for writing anywhere. When partial allows it, the
// request asks for the rest (Range, If-Range); a matching 206 is appended
// behind the partial->bytesWritten bytes, a 200 empties the file and is
// taken whole, and a 206 or 416 that does not fit is followed at once by a
// request for the whole file. partial then describes what the file holds,
// also after a broken body, so that the next call can continue it. On a 206
// the report's contentLength is the whole file's length.
int DownloadContinuing(RunProgress *progress, const char *address, void *file, PartialDownload *partial);
