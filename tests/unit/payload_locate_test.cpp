// LocatePayload and ImageView over real files (the host's mmap ImageView).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "payload/format/image_view.h"
#include "payload_test_bodies.h"

using namespace payload_test;

namespace {

// Writes the content to a fresh file from mkstemp and unlinks it when the object is destroyed. A
// short write empties the path, so opening it fails.
class TempFile {
 public:
  explicit TempFile(const Bytes &content) {
    char name[] = "/tmp/qn_locate_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) {
      if (!content.empty() && write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        name[0] = 0;
      close(fd);
    }
    path_ = name;
  }
  ~TempFile() { unlink(path_.c_str()); }
  const char *path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Starts with "MZ" followed by 3000 patterned bytes, and carries no payload trailer.
Bytes Image() {
  Bytes b = {'M', 'Z'};
  for (int i = 0; i < 3000; i++) b.push_back(static_cast<uint8_t>(i * 11));
  return b;
}

}  // namespace

TEST(LocatePayload, Cases) {
  const Bytes body = {'t', 'h', 'e', ' ', 'b', 'o', 'd', 'y'};
  Bytes signedFile = Installer(Image(), 0x0003, body);
  // Five zeros and text placed after the trailer stand for a signature's certificate table; the
  // case below still expects the payload to be found.
  signedFile.insert(signedFile.end(), 5, 0);
  PutText(&signedFile, "certificate table");
  // The payload's leading 9 is larger than its own length of 5 given by Trailer(5). The case below
  // expects the whole five bytes as the body and a zero header.
  Bytes longHeader = Image();
  Bytes shortPayload = {9, 0, 1, 0, 'x'};
  Put(&longHeader, shortPayload.data(), shortPayload.size());
  Bytes t = Trailer(5);
  Put(&longHeader, t.data(), t.size());

  struct Case {
    const char *what;
    Bytes file;
    bool found;
    Bytes header, body;
  } cases[] = {
      {"full installer", Installer(Image(), 0, body), true, {4, 0, 0, 0}, body},
      {"web installer flags, signed", signedFile, true, {4, 0, 3, 0}, body},
      {"header only", Installer(Image(), 1, Bytes()), true, {4, 0, 1, 0}, Bytes()},
      {"L larger than N: whole payload, flags 0", longHeader, true, {0, 0, 0, 0}, shortPayload},
      {"plain image", Image(), false, {0, 0, 0, 0}, Bytes()},
      {"empty file", Bytes(), false, {0, 0, 0, 0}, Bytes()},
  };
  for (const Case &c : cases) {
    TempFile f(c.file);
    // The sentinels 77 and pointer value 1 show that a miss overwrites length and view with 0 and
    // nullptr.
    uint8_t header[4] = {0, 0, 0, 0};
    uint32_t length = 77;
    ImageView *view = reinterpret_cast<ImageView *>(1);
    const uint8_t *found = LocatePayload(f.path(), header, &length, &view);
    EXPECT_EQ(found != nullptr, c.found) << c.what;
    EXPECT_EQ(Bytes(header, header + 4), c.header) << c.what;
    if (!found) {
      EXPECT_EQ(length, 0u) << c.what;
      EXPECT_EQ(view, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(view, nullptr) << c.what;
    EXPECT_EQ(Bytes(found, found + length), c.body) << c.what;
    // The view covers the whole file, trailer and any bytes after it included.
    EXPECT_EQ(view->size, c.file.size()) << c.what;
    // The caller owns the returned view: it is closed first, then its memory is freed with free.
    ImageViewClose(view);
    free(view);
  }
  uint8_t header[4] = {0, 0, 0, 0};
  uint32_t length = 1;
  ImageView *view;
  EXPECT_EQ(LocatePayload("/nonexistent/qn_image", header, &length, &view), nullptr);
  // The expectation on view follows this call, since view was left uninitialized before the
  // previous one.
  EXPECT_EQ(LocatePayload(nullptr, header, &length, &view), nullptr);
  EXPECT_EQ(view, nullptr);
}

TEST(ImageView, OpenAndCloseSemantics) {
  ImageView v;
  ImageViewInit(&v);
  ImageViewClose(&v);  // closing an unopened view does nothing
  EXPECT_FALSE(ImageViewOpen(&v, "/nonexistent/qn_image"));
  EXPECT_EQ(v.view, nullptr);
  EXPECT_EQ(v.size, 0u);

  // The extra parentheses keep the line from being parsed as a function declaration.
  TempFile empty((Bytes()));
  ASSERT_TRUE(ImageViewOpen(&v, empty.path())) << "an empty file is a file of size 0";
  EXPECT_EQ(v.size, 0u);
  ImageViewClose(&v);

  TempFile f(Image());
  ASSERT_TRUE(ImageViewOpen(&v, f.path()));
  EXPECT_EQ(v.size, Image().size());
  EXPECT_EQ(Bytes(v.view, v.view + v.size), Image());
  ImageViewClose(&v);
  EXPECT_EQ(v.view, nullptr);
  EXPECT_EQ(v.size, 0u);
  // Closing an already closed view must also be harmless.
  ImageViewClose(&v);
}
