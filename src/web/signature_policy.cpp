/*
 * Decides from the two signature findings whether the download may run.
 */
#include "web/signature_policy.h"

#include <string.h>

static bool SameName(const uint8_t *a, uint32_t aLength, const uint8_t *b, uint32_t bLength) {
  // Empty names never match, so two findings without names cannot pass as equal.
  return aLength == bLength && aLength != 0 && memcmp(a, b, aLength) == 0;
}

bool MayRunDownload(const SignatureFinding &own, const SignatureFinding &download) {
  if (download.state != kSignatureValid) return false;
  switch (own.state) {
    case kSignatureAbsent:
      return true;
    case kSignatureValid:
      return SameName(own.subject, own.subjectLength, download.subject, download.subjectLength) &&
             SameName(own.issuer, own.issuerLength, download.issuer, download.issuerLength);
    // When the running installer's own signature is invalid, no download may run.
    default:
      return false;
  }
}
