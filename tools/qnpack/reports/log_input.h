// Lines of a log file, plain or gzip-compressed (told apart by zlib from the
// first bytes), read through a buffer of fixed size: a line longer than
// kMaxLogLine is passed over without being kept.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum { kMaxLogLine = 64 * 1024, kLogReadSize = 1024 * 1024 };

struct LogInput {
  void *gz;                // gzFile
  std::vector<char> buffer;
  size_t start, end;       // unread bytes are buffer[start..end)
  bool atEnd;              // no more bytes will come
  bool failed;             // a read failed (damaged gzip data); the lines before it were given
  uint64_t lineNumber;     // of the line last given, from 1
  uint64_t fileSize;       // bytes on disk, for progress (0 when unknown)
  uint64_t bytesRead;      // uncompressed bytes taken from the file
};

// Opens path ("-" is standard input); false with *error set when it cannot.
bool OpenLogInput(const std::string &path, LogInput *in, std::string *error);
void CloseLogInput(LogInput *in);

// The next line without its end, in [*line, *line + *length), valid until
// the next call. A line of more than kMaxLogLine bytes comes back empty with
// *tooLong set. False at the end of the file or after a failed read.
bool NextLogLine(LogInput *in, const char **line, size_t *length, bool *tooLong);

// Bytes of the file on disk read so far (compressed bytes of a gzip file).
uint64_t LogInputOffset(const LogInput &in);
