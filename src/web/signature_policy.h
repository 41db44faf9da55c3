// Whether a downloaded installer may run, from what the Authenticode checks
// of the download and of the running web installer found.
#pragma once
#include <stdint.h>

enum SignatureState {
  kSignatureAbsent,   // the file carries no signature
  kSignatureValid,    // the signature verified; subject names its signer
  kSignatureInvalid,  // a signature that does not verify, or no way to check it
};

struct SignatureFinding {
  SignatureState state;
  const uint8_t *subject;  // the signer certificate's encoded subject name
  uint32_t subjectLength;
};

// The download must carry a valid signature. When the running installer is
// signed, the download must be signed by the same subject (the encoded names
// compared byte for byte); when the running installer's own signature cannot
// be verified, nothing runs.
bool MayRunDownload(const SignatureFinding &own, const SignatureFinding &download);
