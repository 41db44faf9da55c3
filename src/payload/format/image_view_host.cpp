// The host's ImageView, for the release tooling and the tests: the file is
// mapped with mmap; the file field holds the descriptor.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "payload/format/image_view.h"

// Marks the file field as holding no descriptor; -1 is never a valid descriptor, so ImageViewClose
// can tell an open one apart.
static void *const kNoFile = reinterpret_cast<void *>(static_cast<intptr_t>(-1));

void ImageViewInit(ImageView *v) {
  v->mapping = nullptr;
  v->view = nullptr;
  v->file = kNoFile;
  v->size = 0;
}

bool ImageViewOpen(ImageView *v, const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Only regular files below 2^31 bytes are mapped, which keeps the size within the uint32_t
  // field.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= 0x80000000LL) {
    close(fd);
    return false;
  }
  v->file = reinterpret_cast<void *>(static_cast<intptr_t>(fd));
  // An empty file keeps its descriptor open with no view, so a later ImageViewClose still closes
  // it.
  if (st.st_size == 0) return true;
  void *p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    // The descriptor is already stored in v, so closing releases it and resets v to its initial
    // state.
    ImageViewClose(v);
    return false;
  }
  v->view = static_cast<const uint8_t *>(p);
  v->size = static_cast<uint32_t>(st.st_size);
  return true;
}

void ImageViewClose(ImageView *v) {
  if (v->file != kNoFile) close(static_cast<int>(reinterpret_cast<intptr_t>(v->file)));
  if (v->view) munmap(const_cast<uint8_t *>(v->view), v->size);
  ImageViewInit(v);
}

char *GetOwnImagePath() {
  char path[4096];
  // readlink writes no terminator, so one byte of the buffer is held back for it.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return nullptr;
  path[n] = 0;
  return DupString(path);
}
