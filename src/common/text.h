// Shared text helpers: heap string building and the UTF-8 / UTF-16
// conversions used right before and after every system call.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
typedef wchar_t WChar;  // UTF-16 code unit as the system declares it
#else
typedef char16_t WChar;
#endif

// Returns a new heap string of the n pieces in order (a null piece counts as
// empty), with exactly the total length plus one allocated; null when the
// allocation fails. The caller frees it with free().
char *ConcatStrings(int n, ...);

// Copies s to the heap; null for a null s or a failed allocation.
char *DupString(const char *s);

// Copies the first length bytes at s to the heap and ends them with a zero;
// null for a failed allocation.
char *DupStringN(const char *s, size_t length);

// Strict UTF-8 to UTF-16 into out[cap] (cap counts the terminator). Returns
// the number of units written without the terminator, or -1 when the text is
// not valid UTF-8 or does not fit; out is then an empty string (if cap > 0).
int Utf8ToUtf16(const char *s, WChar *out, int cap);

// Strict UTF-16 to UTF-8 into out[cap] (cap counts the terminator); -1 when a
// surrogate is unpaired or the text does not fit; out is then empty.
int Utf16ToUtf8(const WChar *s, char *out, int cap);

// Number of UTF-16 units (with terminator) that s needs, or -1 when invalid.
int Utf16UnitsNeeded(const char *s);

// UTF-8 to UTF-16 for names, captions and registry texts: an inline buffer of
// 256 units when the UTF-8 text with its terminator has at most 256 bytes,
// else a heap buffer of that many units. A text that does not convert is empty.
class WideText {
 public:
  explicit WideText(const char *utf8);
  ~WideText();
  WideText(const WideText &) = delete;
  WideText &operator=(const WideText &) = delete;
  const WChar *get() const { return text_; }
  operator const WChar *() const { return text_; }

 private:
  WChar inline_[256];
  WChar *heap_ = nullptr;
  WChar *text_ = inline_;
};
