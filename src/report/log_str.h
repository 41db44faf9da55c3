// Text builders of the result report: the abstract builder and the one
// implementation, which formats numbers the way the system's wsprintf does.
#pragma once
#include <stdint.h>

namespace qn {

class LogStr {
 public:
  virtual ~LogStr() {}
  virtual void AddSeparator() = 0;
  virtual void AddDouble(double value) = 0;
  virtual void AddString(const char *text) = 0;
  virtual void AddUInt64(uint64_t value) = 0;
  virtual void AddInt64(int64_t value) = 0;
  virtual void AddUInt32(uint32_t value) = 0;
  virtual void AddInt32(int32_t value) = 0;
  virtual const char *Text() = 0;
};

// A growing heap text. When memory runs out the builder gives up for good:
// the buffer is released and Text() answers null, so a line with missing
// fields is never sent.
class Win32Str : public LogStr {
 public:
  Win32Str();
  ~Win32Str() override;
  Win32Str(const Win32Str &) = delete;
  Win32Str &operator=(const Win32Str &) = delete;

  void AddSeparator() override;
  void AddDouble(double value) override;
  void AddString(const char *text) override;
  void AddUInt64(uint64_t value) override;
  void AddInt64(int64_t value) override;
  void AddUInt32(uint32_t value) override;
  void AddInt32(int32_t value) override;
  const char *Text() override;

  int32_t capacity;  // bytes of text that fit before the buffer must grow
  char *buffer;      // capacity + 1 bytes, zero-terminated; null after a failure
  int32_t length;    // bytes of text
};

}  // namespace qn
