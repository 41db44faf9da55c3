/*
 * Opens the image, finds the trailer and splits off the header. The ImageView is heap-allocated so
 * the returned body stays valid after the call, and it is handed to the caller only on success.
 */
#include <stdlib.h>

#include "payload/format/image_view.h"
#include "payload/format/payload_format.h"

const uint8_t *LocatePayload(const char *imagePath, uint8_t header[4], uint32_t *bodyLength, ImageView **view) {
  *view = nullptr;
  *bodyLength = 0;
  if (!imagePath) return nullptr;
  ImageView *v = static_cast<ImageView *>(malloc(sizeof(ImageView)));
  if (!v) return nullptr;
  ImageViewInit(v);
  if (ImageViewOpen(v, imagePath)) {
    uint32_t start, length;
    if (FindPayloadTrailer(v->view, v->size, &start, &length)) {
      const uint8_t *body;
      SplitPayloadHeader(v->view + start, length, header, &body, bodyLength);
      *view = v;
      return body;
    }
    // An image without a trailer is closed and its ImageView freed, leaving the outputs at null
    // and 0.
    ImageViewClose(v);
  }
  free(v);
  return nullptr;
}
