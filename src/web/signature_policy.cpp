#include "web/signature_policy.h"

#include <string.h>

bool MayRunDownload(const SignatureFinding &own, const SignatureFinding &download) {
  if (download.state != kSignatureValid) return false;
  switch (own.state) {
    case kSignatureAbsent:
      return true;
    case kSignatureValid:
      return own.subjectLength == download.subjectLength && own.subjectLength != 0 &&
             memcmp(own.subject, download.subject, own.subjectLength) == 0;
    default:
      return false;
  }
}
