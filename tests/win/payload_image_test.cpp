// ImageView, GetOwnImagePath and LocatePayload on real files under Windows.
#include <windows.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "machine_support.h"
#include "payload/format/image_view.h"
#include "payload/format/payload_format.h"

using namespace machine_test;

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes ReadBytes(const std::string &path) {
  // A missing or unopenable file yields an empty vector.
  std::string s = ReadWholeFile(Wide(path));
  return Bytes(s.begin(), s.end());
}

bool WriteBytes(const std::wstring &path, const Bytes &bytes) {
  return WriteWholeFileText(path, std::string(bytes.begin(), bytes.end()));
}

void PutLe32(Bytes *b, uint32_t v) {
  // Little-endian, so 8 becomes 08 00 00 00.
  for (int i = 0; i < 4; i++) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class PayloadImage : public testing::Test {
 protected:
  // Each test gets its own empty directory, which TearDown deletes with its contents.
  void SetUp() override { dir_ = MakeScratchDirectory(L"payload_image"); }
  void TearDown() override { RemoveTree(dir_); }
  std::wstring dir_;
};

}  // namespace

TEST_F(PayloadImage, OwnImageHasNoPayload) {
  char *own = GetOwnImagePath();
  ASSERT_NE(own, nullptr);
  EXPECT_NE(strstr(own, "qn_win_tests.exe"), nullptr) << own;
  // The outputs start as non-zero and non-null values, so the checks below show that LocatePayload
  // clears them when it finds nothing.
  uint8_t header[4] = {0, 0, 0, 0};
  uint32_t length = 5;
  ImageView *view = reinterpret_cast<ImageView *>(1);
  EXPECT_EQ(LocatePayload(own, header, &length, &view), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(header[2], 0);

  // A copy of the plain image finds nothing either; with a payload appended
  // (and a certificate table after it) the copy finds that payload.
  std::wstring copy = dir_ + L"\\setup.exe";
  Bytes image = ReadBytes(own);
  ASSERT_GT(image.size(), 10000u);
  ASSERT_TRUE(WriteBytes(copy, image));
  std::string copyUtf8 = Utf8(copy);
  EXPECT_EQ(LocatePayload(copyUtf8.c_str(), header, &length, &view), nullptr);

  Bytes installer = image;
  // The first four bytes become the header (header[0] = 4, header[2] = 1), and the remaining four,
  // "addr", become the body.
  const Bytes payload = {4, 0, 1, 0, 'a', 'd', 'd', 'r'};
  installer.insert(installer.end(), payload.begin(), payload.end());
  uint8_t marker[kMarkerSize];
  BuildTrailerMarker(marker);
  installer.insert(installer.end(), marker, marker + kMarkerSize);
  // After the marker come the payload length in little-endian form and four zero bytes.
  PutLe32(&installer, static_cast<uint32_t>(payload.size()));
  installer.insert(installer.end(), 4, 0);
  installer.insert(installer.end(), 300, 0x30);
  ASSERT_TRUE(WriteBytes(copy, installer));
  const uint8_t *body = LocatePayload(copyUtf8.c_str(), header, &length, &view);
  ASSERT_NE(body, nullptr);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(body), length), "addr");
  EXPECT_EQ(header[0], 4);
  EXPECT_EQ(header[2], 1) << "flags word: web installer";
  EXPECT_EQ(view->size, installer.size());
  // The view is heap-allocated by LocatePayload: it is closed first, then freed. The path from
  // GetOwnImagePath is freed too.
  ImageViewClose(view);
  free(view);
  free(own);
}

TEST_F(PayloadImage, ImageViewOpenAndClose) {
  ImageView v;
  ImageViewInit(&v);
  EXPECT_EQ(v.file, INVALID_HANDLE_VALUE);
  ImageViewClose(&v);  // unopened: nothing happens
  EXPECT_EQ(v.file, INVALID_HANDLE_VALUE);

  std::string missing = Utf8(dir_ + L"\\missing.bin");
  EXPECT_FALSE(ImageViewOpen(&v, missing.c_str()));
  EXPECT_EQ(v.file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(v.mapping, nullptr);
  EXPECT_EQ(v.view, nullptr);

  std::string tooLong = Utf8(dir_) + "\\" + std::string(300, 'x');
  EXPECT_FALSE(ImageViewOpen(&v, tooLong.c_str())) << "a path beyond 260 units does not convert";

  std::wstring path = dir_ + L"\\file.bin";
  Bytes content(70000);
  // 70000 bytes goes past 64 KiB, and the XOR makes neighbouring 256-byte runs differ.
  for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<uint8_t>(i ^ (i >> 8));
  ASSERT_TRUE(WriteBytes(path, content));
  std::string pathUtf8 = Utf8(path);
  ASSERT_TRUE(ImageViewOpen(&v, pathUtf8.c_str()));
  EXPECT_EQ(v.size, content.size());
  ASSERT_NE(v.view, nullptr);
  EXPECT_EQ(memcmp(v.view, content.data(), content.size()), 0);

  // Opened with read sharing: others may read it, nobody may write it.
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

  ImageViewClose(&v);
  EXPECT_EQ(v.file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(v.mapping, nullptr);
  EXPECT_EQ(v.view, nullptr);
  EXPECT_EQ(v.size, 0u);
  // Opening with no sharing succeeds only if no handle to the file remains anywhere.
  writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "closing released every handle";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

  std::wstring empty = dir_ + L"\\empty.bin";
  ASSERT_TRUE(WriteBytes(empty, Bytes()));
  std::string emptyUtf8 = Utf8(empty);
  ASSERT_TRUE(ImageViewOpen(&v, emptyUtf8.c_str())) << "an empty installed file is a file of size 0";
  EXPECT_EQ(v.size, 0u);
  ImageViewClose(&v);
}
