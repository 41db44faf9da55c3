// Whether a downloaded installer may run, from what the Authenticode checks
// of the download and of the running web installer found.
#pragma once
#include <stdint.h>

enum SignatureState {
  kSignatureAbsent,   // the file carries no signature
  kSignatureValid,    // the signature verified; subject and issuer name its signer
  kSignatureInvalid,  // a signature that does not verify, or no way to check it
};

struct SignatureFinding {
  SignatureState state;
  const uint8_t *subject;  // the signer certificate's encoded subject name
  uint32_t subjectLength;
  const uint8_t *issuer;  // and its encoded issuer name
  uint32_t issuerLength;
};

// The download must carry a valid signature. When the running installer is
// signed, the download must be signed by the same subject with a certificate
// of the same issuer (the encoded names compared byte for byte: a subject
// name alone can be had from any other authority); when the running
// installer's own signature cannot be verified, nothing runs.
bool MayRunDownload(const SignatureFinding &own, const SignatureFinding &download);
