// The release tool's guards on what it is handed and what a signing tool
// hands back: the sign command's words and placeholders, what a signature
// may change in an installer, the URL base, the output folder's path, and
// texts from installers shown on a terminal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "io/staging_folder.h"
#include "release/release_index.h"
#include "release/command_words.h"
#include "release/set_facts.h"
#include "release/signed_image.h"
#include "release/url_base.h"

namespace {

void Put32(std::vector<uint8_t> *b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A PE32 header with 16 data directories, then filler standing for the
// rest of the stub and the payload.
const size_t kOptional = 0x80 + 24;
const size_t kChecksum = kOptional + 64;
const size_t kSecurity = kOptional + 96 + 4 * 8;

std::vector<uint8_t> BuiltInstaller(size_t size) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; i++) b[i] = static_cast<uint8_t>(i * 7 + 3);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(&b, 0x3c, 0x80);
  memcpy(&b[0x80], "PE\0\0", 4);
  b[0x80 + 20] = 224;  // SizeOfOptionalHeader
  b[0x80 + 21] = 0;
  b[kOptional] = 0x0b;
  b[kOptional + 1] = 0x01;
  Put32(&b, kOptional + 92, 16);
  Put32(&b, kSecurity, 0);
  Put32(&b, kSecurity + 4, 0);
  return b;
}

// built signed as Authenticode does: zero padding to 8 bytes, one
// WIN_CERTIFICATE entry of blob bytes, the security directory naming it.
std::vector<uint8_t> Signed(std::vector<uint8_t> b, size_t blob = 21) {
  b.resize((b.size() + 7) / 8 * 8, 0);
  size_t table = b.size(), entry = (8 + blob + 7) / 8 * 8;
  b.resize(table + entry, 0x5a);
  Put32(&b, table, static_cast<uint32_t>(8 + blob));
  b[table + 4] = 0x00;
  b[table + 5] = 0x02;
  b[table + 6] = 0x02;
  b[table + 7] = 0x00;
  Put32(&b, kSecurity, static_cast<uint32_t>(table));
  Put32(&b, kSecurity + 4, static_cast<uint32_t>(entry));
  Put32(&b, kChecksum, 0x12345);
  return b;
}

}  // namespace

TEST(SignCommand, SplitsWordsOnceAndReplacesPlaceholdersInOnePass) {
  struct Case {
    const char *command;
    std::vector<std::string> words;  // after {in} -> IN, {out} -> OUT
  } cases[] = {
      {"sign -in {in} -out {out}", {"sign", "-in", "IN", "-out", "OUT"}},
      {"sign \"{in}\" '{out}'", {"sign", "IN", "OUT"}},
      {"sign -n 'Quarnel Beta' \"a \\\"b\\\" \\$HOME\" c\\ d", {"sign", "-n", "Quarnel Beta", "a \"b\" $HOME", "c d"}},
      {"  sign\t--in={in}.x  ", {"sign", "--in=IN.x"}},
      {"sh -c 'x \"$1\" > \"$2\"' sh {in} {out}", {"sh", "-c", "x \"$1\" > \"$2\"", "sh", "IN", "OUT"}},
      {"sign '' {in}", {"sign", "", "IN"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> words;
    std::string error;
    ASSERT_TRUE(SplitCommandWords(c.command, &words, &error)) << c.command << ": " << error;
    for (std::string &w : words) w = ReplacePlaceholders(w, "IN", "OUT");
    EXPECT_EQ(words, c.words) << c.command;
  }
  // A path is put in once: what it holds is never read as a placeholder.
  EXPECT_EQ(ReplacePlaceholders("{in}:{out}", "a{out}$(x)", "b{in}'"), "a{out}$(x):b{in}'");
  for (const char *bad : {"", "   ", "sign 'open", "sign \"open", "sign \\", "sign {in} > {out}",
                          "sign {in} | tee log", "a ; b", "a && b", "a {in} 2>&1"}) {
    std::vector<std::string> words;
    std::string error;
    EXPECT_FALSE(SplitCommandWords(bad, &words, &error)) << bad;
    EXPECT_NE(error.find("sign command"), std::string::npos) << bad;
  }
  // Quoted, an operator is an argument like any other.
  std::vector<std::string> words;
  std::string error;
  EXPECT_TRUE(SplitCommandWords("echo '|' \">\"", &words, &error));
  EXPECT_EQ(words, (std::vector<std::string>{"echo", "|", ">"}));
}

TEST(SignedImage, OnlyACertificateTableMayBeAdded) {
  const std::vector<uint8_t> built = BuiltInstaller(1001);
  struct Case {
    const char *label;
    std::vector<uint8_t> result;
    const char *why;  // nullptr: accepted
  };
  std::vector<Case> cases;
  cases.push_back({"unchanged", built, nullptr});
  cases.push_back({"signed", Signed(built), nullptr});
  cases.push_back({"signed, a longer entry", Signed(built, 40), nullptr});
  cases.push_back({"emptied", {}, "fewer than"});
  std::vector<uint8_t> shorter(built.begin(), built.end() - 1);
  cases.push_back({"cut", shorter, "fewer than"});
  std::vector<uint8_t> appended = built;
  appended.insert(appended.end(), {1, 2, 3});
  cases.push_back({"bytes appended", appended, "without a certificate table"});
  std::vector<uint8_t> payload = Signed(built);
  payload[900] ^= 1;
  cases.push_back({"payload changed", payload, "byte 900 differs"});
  std::vector<uint8_t> stub = Signed(built);
  stub[kOptional + 16] ^= 1;
  cases.push_back({"stub header changed", stub, "differs"});
  std::vector<uint8_t> other = Signed(BuiltInstaller(1001));
  other[500] = static_cast<uint8_t>(other[500] + 1);
  cases.push_back({"another installer", other, "differs"});
  std::vector<uint8_t> early = Signed(built);
  Put32(&early, kSecurity, 1000 / 8 * 8);
  cases.push_back({"table inside the installer", early, "not the file's end"});
  std::vector<uint8_t> trailing = Signed(built);
  trailing.insert(trailing.end(), 8, 0);
  cases.push_back({"bytes behind the table", trailing, "not the file's end"});
  std::vector<uint8_t> padding = Signed(built);
  padding[1003] = 9;
  cases.push_back({"padding not zero", padding, "padding"});
  std::vector<uint8_t> revision = Signed(built);
  revision[1008 + 5] = 0x01;
  cases.push_back({"entry of another revision", revision, "malformed entry"});
  std::vector<uint8_t> longEntry = Signed(built);
  Put32(&longEntry, 1008, 4000);
  cases.push_back({"entry longer than the table", longEntry, "malformed entry"});
  std::vector<uint8_t> noPe = built;
  noPe[0x80] = 'X';
  for (const Case &c : cases) {
    std::string why;
    bool ok = CheckSignedInstaller(built, c.result, &why);
    if (!c.why) {
      EXPECT_TRUE(ok) << c.label << ": " << why;
    } else {
      EXPECT_FALSE(ok) << c.label;
      EXPECT_NE(why.find(c.why), std::string::npos) << c.label << ": " << why;
    }
  }
  // An image without the directory takes no signature at all.
  std::string why;
  EXPECT_FALSE(CheckSignedInstaller(noPe, Signed(built), &why));
  // The stub's identity ignores exactly the fields a signature changes.
  std::vector<uint8_t> signedStub = Signed(built);
  EXPECT_EQ(StubIdentity(built.data(), 600), StubIdentity(signedStub.data(), 600));
  signedStub[300] ^= 1;
  EXPECT_NE(StubIdentity(built.data(), 600), StubIdentity(signedStub.data(), 600));
}

TEST(UrlBase, RefusesWhatNoWebInstallerShouldDownloadFrom) {
  struct Case {
    const char *base;
    const char *why;  // nullptr: accepted
  } cases[] = {
      {"https://dl.example/q/", nullptr},
      {"http://dl.example:8080/get?file=", nullptr},
      {"HTTPS://dl.example", nullptr},
      {"https://[::1]:443/x/", nullptr},
      {"https:///", "no host"},
      {"https://", "no host"},
      {"https://:443/", "no host"},
      {"https://user:secret@dl.example/", "credentials"},
      {"https://dl.example@evil.example/", "credentials"},
      {"https://dl.example/q/#frag", "fragment"},
      {"https://dl.example:99999/", "port"},
      {"https://dl.example:0/", "port"},
      {"https://dl.example:/", "port"},
      {"https://dl.example:8o/", "port"},
      {"https://[::1/", "unclosed"},
      {"ftp://dl.example/", "not an http"},
      {"https://dl.example/a b/", "blank"},
      {"https://dl.example/\x1b[2J/", "control"},
  };
  for (const Case &c : cases) {
    std::string why;
    bool ok = CheckUrlBase(c.base, &why);
    if (!c.why) {
      EXPECT_TRUE(ok) << c.base << ": " << why;
    } else {
      EXPECT_FALSE(ok) << c.base;
      EXPECT_NE(why.find(c.why), std::string::npos) << c.base << ": " << why;
    }
  }
  EXPECT_EQ(JoinUrl("https://h/q", "f.exe"), "https://h/q/f.exe");
  EXPECT_EQ(JoinUrl("https://h/get?f=", "f.exe"), "https://h/get?f=f.exe");
}

TEST(OutputFolder, DotNamesTheFolderItself) {
  char *cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  std::string here = cwd;
  free(cwd);
  std::string parent = here.substr(0, here.rfind('/'));
  if (parent.empty()) parent = "/";
  struct Case {
    std::string path, folder;
  } cases[] = {
      {"set", "set"},       {"set/", "set"},           {"set//", "set"},          {"a/set/.", "a/set"},
      {"a/set/./", "a/set"}, {".", here},              {"./", here},              {"./.", here},
      {"..", parent},       {"/", "/"},
  };
  for (const Case &c : cases) EXPECT_EQ(OutputFolderPath(c.path), c.folder) << c.path;
}

TEST(ShownText, NoEscapeSequenceReachesTheTerminal) {
  EXPECT_EQ(ShownText("1.2.0.30"), "1.2.0.30");
  EXPECT_EQ(ShownText("1.0\x1b[31m"), "1.0\\x1b[31m");
  EXPECT_EQ(ShownText("a\\b\x7f\xc2\x9b"), "a\\x5cb\\x7f\\xc2\\x9b");
}
