// Installed files mapped whole for reading, for the rebuild of a delta's old
// archive: an ImageView behind the SystemOps mapping calls.
#include <stdlib.h>

#include "payload/format/image_view.h"
#include "payload/txn/system_ops.h"

bool MapWholeFile(const char *path, MappedFile *out) {
  ImageView *view = static_cast<ImageView *>(malloc(sizeof(ImageView)));
  if (!view) return false;
  ImageViewInit(view);
  if (!ImageViewOpen(view, path)) {
    free(view);
    return false;
  }
  static const uint8_t kNothing = 0;
  out->data = view->view ? view->view : &kNothing;  // an empty file has no view
  out->size = view->size;
  out->handle = view;
  return true;
}

void UnmapWholeFile(MappedFile *file) {
  ImageView *view = static_cast<ImageView *>(file->handle);
  if (!view) return;
  ImageViewClose(view);
  free(view);
  file->handle = nullptr;
}
