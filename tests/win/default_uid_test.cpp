// The default user id under Wine: the machine account's SID, found through
// the computer's name, hashed into 40 lower-case hex digits. The expected id
// is made from the account domain's SID that the local security policy
// reports, a route of its own to the same machine SID.
#include <windows.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string.h>

#include "common/run_state.h"
#include "control/run_installer.h"
#include "payload/format/digest160.h"
#include "report/percent_encode.h"

namespace {

std::string MachineSidFromPolicy() {
  LSA_OBJECT_ATTRIBUTES attributes;
  memset(&attributes, 0, sizeof attributes);
  LSA_HANDLE policy;
  if (LsaOpenPolicy(nullptr, &attributes, POLICY_VIEW_LOCAL_INFORMATION, &policy) != 0) return "";
  POLICY_ACCOUNT_DOMAIN_INFO *info = nullptr;
  std::string sid;
  if (LsaQueryInformationPolicy(policy, PolicyAccountDomainInformation, reinterpret_cast<void **>(&info)) == 0) {
    char *text = nullptr;
    if (ConvertSidToStringSidA(info->DomainSid, &text)) {
      sid = text;
      LocalFree(text);
    }
    LsaFreeMemory(info);
  }
  LsaClose(policy);
  return sid;
}

TEST(DefaultUid, DigestOfTheMachineSidAsLowerCaseHex) {
  std::string sid = MachineSidFromPolicy();
  ASSERT_EQ(sid.rfind("S-1-5-21-", 0), 0u) << sid;
  uint8_t digest[kDigestSize];
  Digest160(sid.data(), sid.size(), digest);
  char expected[2 * kDigestSize + 1];
  HexEncode(digest, kDigestSize, expected);

  char uid[kUidTextBytes];
  memset(uid, 0, sizeof uid);
  ComputeDefaultUid(uid);
  EXPECT_STREQ(uid, expected) << "machine SID " << sid;
  EXPECT_EQ(strspn(uid, "0123456789abcdef"), 40u);
}

}  // namespace
