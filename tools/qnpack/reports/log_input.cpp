/*
 * Reads a log line by line through one buffer owned by the caller's LogInput, whether the file is
 * plain or gzip. OpenLogInput opens the stream and sizes the buffer. NextLogLine returns lines
 * that point into that buffer, and Refill compacts the buffer and tops it up. CloseLogInput
 * releases the stream. A line handed out stays valid only until the next call, because Refill
 * moves the unread bytes.
 */
#include "reports/log_input.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

namespace {

gzFile File(const LogInput &in) { return static_cast<gzFile>(in.gz); }

// Moves the unread bytes to the front and reads behind them; false when
// nothing more comes.
bool Refill(LogInput *in) {
  if (in->atEnd) return false;
  if (in->start > 0) {
    memmove(in->buffer.data(), in->buffer.data() + in->start, in->end - in->start);
    in->end -= in->start;
    in->start = 0;
  }
  size_t room = in->buffer.size() - in->end;
  int n = gzread(File(*in), in->buffer.data() + in->end, static_cast<unsigned>(room));
  if (n <= 0) {
    // zlib ends a cut-off stream like a whole one and only notes the error.
    int error = Z_OK;
    gzerror(File(*in), &error);
    in->atEnd = true;
    // n < 0 is a read error, and n == 0 with an error code set is a stream cut off mid-way; either
    // one marks the input failed.
    in->failed = n < 0 || error != Z_OK;
    return false;
  }
  in->end += static_cast<size_t>(n);
  in->bytesRead += static_cast<uint64_t>(n);
  return true;
}

}  // namespace

bool OpenLogInput(const std::string &path, LogInput *in, std::string *error) {
  *in = LogInput();
  bool standardInput = path == "-";
  struct stat st;
  if (!standardInput && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = path + ": is a directory";
    return false;
  }
  errno = 0;
  gzFile gz = standardInput ? gzdopen(0, "rb") : gzopen(path.c_str(), "rb");
  if (!gz) {
    *error = path + ": cannot be opened" + (errno ? std::string(": ") + strerror(errno) : std::string());
    return false;
  }
  gzbuffer(gz, 256 * 1024);
  in->gz = gz;
  // NextLogLine keeps at most kMaxLogLine unread bytes before it refills. With this size, Refill
  // therefore always has at least kLogReadSize + 1 bytes free to read into.
  in->buffer.resize(kLogReadSize + kMaxLogLine + 1);
  if (!standardInput && stat(path.c_str(), &st) == 0) in->fileSize = static_cast<uint64_t>(st.st_size);
  return true;
}

void CloseLogInput(LogInput *in) {
  if (in->gz) gzclose(File(*in));
  in->gz = nullptr;
}

bool NextLogLine(LogInput *in, const char **line, size_t *length, bool *tooLong) {
  *tooLong = false;
  size_t searched = in->start;
  for (;;) {
    char *base = in->buffer.data();
    // Only bytes not searched on an earlier pass are scanned, so a line that spans several refills
    // is not rescanned from its start.
    char *newline = static_cast<char *>(memchr(base + searched, '\n', in->end - searched));
    if (newline) {
      *line = base + in->start;
      *length = static_cast<size_t>(newline - *line);
      in->start = static_cast<size_t>(newline - base) + 1;
      if (*length > kMaxLogLine) *tooLong = true;
      // tooLong may already be set by a pass that dropped this line's head; the tail up to the
      // newline then comes back as an empty line.
      if (*tooLong) *length = 0;
      ++in->lineNumber;
      return true;
    }
    if (in->end - in->start > kMaxLogLine) {
      // Too long to keep: drop what there is and look on for its end.
      *tooLong = true;
      in->start = in->end;
    }
    size_t kept = in->end - in->start;
    if (!Refill(in)) {
      // At the end, a last line without a newline is still given, and an overlong one comes back
      // empty.
      if (kept == 0 && !*tooLong) return false;
      *line = in->buffer.data() + in->start;
      *length = *tooLong ? 0 : kept;
      in->start = in->end;
      ++in->lineNumber;
      return true;
    }
    searched = in->start + kept;
  }
}

uint64_t LogInputOffset(const LogInput &in) {
  return in.gz ? static_cast<uint64_t>(gzoffset(File(in))) : 0;
}
