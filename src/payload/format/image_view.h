// ImageView: a read-only mapping of one whole file (the own image, installed
// files), and the lookup of the payload behind the running image.
#pragma once
#include <stdint.h>

struct ImageView {
  void *mapping;        // mapping handle; none at start
  const uint8_t *view;  // the mapped bytes; none at start (and for an empty file)
  void *file;           // file handle; the invalid-handle value at start
  uint32_t size;        // bytes; below 2^31
};

void ImageViewInit(ImageView *v);
// Opens the file (UTF-8 path) for reading with read sharing and maps it whole.
// Files of 2 GiB or more fail. An empty file opens with size 0 and no view,
// since a mapping of nothing cannot be made. On failure v is left as after
// ImageViewInit.
bool ImageViewOpen(ImageView *v, const char *path);
// Releases the file handle, then the view, then the mapping, and resets the
// fields; an unopened view is left alone.
void ImageViewClose(ImageView *v);

// Path of the running image as a new UTF-8 string (caller frees), or null.
char *GetOwnImagePath();

// Maps the image, finds its payload and splits off the header into header
// (4 bytes, zero-filled by the caller). Returns the body and its length, with
// the open view in *view (heap-allocated; it must stay open while the body
// is in use). Without a payload: null, length 0, *view null, header untouched.
const uint8_t *LocatePayload(const char *imagePath, uint8_t header[4], uint32_t *bodyLength, ImageView **view);
