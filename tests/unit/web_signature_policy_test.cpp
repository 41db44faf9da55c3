// Which downloads may run, from the signature findings of the download and
// of the running web installer.
#include <gtest/gtest.h>

#include "web/signature_policy.h"

namespace {

// Checks when MayRunDownload lets a download run, given the signature findings of the running
// installer and of the download. An unsigned installer accepts any validly signed download. A
// signed one requires the download's subject and issuer bytes to match its own exactly, with no
// prefix match allowed. An invalid own signature lets nothing run. The byte arrays serve only as
// distinct subject and issuer blobs.
const uint8_t kOurs[] = {0x30, 0x10, 0x31, 'Q', 'u', 'a', 'r', 'n', 'e', 'l'};
const uint8_t kTheirs[] = {0x30, 0x10, 0x31, 'O', 't', 'h', 'e', 'r', 's', '!'};
const uint8_t kOursLonger[] = {0x30, 0x10, 0x31, 'Q', 'u', 'a', 'r', 'n', 'e', 'l', 'X'};
const uint8_t kOurAuthority[] = {0x30, 0x0A, 0x31, 'T', 'r', 'u', 's', 't', 'C', 'A'};
const uint8_t kOtherAuthority[] = {0x30, 0x0A, 0x31, 'O', 't', 'h', 'e', 'r', 'C', 'A'};

SignatureFinding Absent() { return {kSignatureAbsent, nullptr, 0, nullptr, 0}; }
SignatureFinding Invalid() { return {kSignatureInvalid, nullptr, 0, nullptr, 0}; }
// The lengths come from the array sizes, so the whole array is compared. The issuer defaults to
// kOurAuthority, which makes the subject the only difference in most rows.
template <size_t N, size_t M = sizeof kOurAuthority>
SignatureFinding SignedBy(const uint8_t (&subject)[N], const uint8_t (&issuer)[M] = kOurAuthority) {
  return {kSignatureValid, subject, static_cast<uint32_t>(N), issuer, static_cast<uint32_t>(M)};
}

}  // namespace

TEST(MayRunDownload, Cases) {
  struct Case {
    const char *what;
    SignatureFinding own, download;
    bool allowed;
  } cases[] = {
      {"unsigned web installer, signed download", Absent(), SignedBy(kTheirs), true},
      {"unsigned web installer, unsigned download", Absent(), Absent(), false},
      {"unsigned web installer, tampered download", Absent(), Invalid(), false},
      {"same subject", SignedBy(kOurs), SignedBy(kOurs), true},
      {"foreign subject", SignedBy(kOurs), SignedBy(kTheirs), false},
      {"subject that only starts like ours", SignedBy(kOurs), SignedBy(kOursLonger), false},
      {"signed web installer, unsigned download", SignedBy(kOurs), Absent(), false},
      {"same subject from another authority", SignedBy(kOurs), SignedBy(kOurs, kOtherAuthority), false},
      {"another subject from our authority", SignedBy(kOurs), SignedBy(kTheirs, kOurAuthority), false},
      {"own signature unverifiable: nothing runs", Invalid(), SignedBy(kOurs), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MayRunDownload(c.own, c.download), c.allowed);
  }
}
