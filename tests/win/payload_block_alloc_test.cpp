// BlockAlloc under Windows: the heap below 5 MiB, a delete-on-close
// "quar-*.tmp" mapping from there on; GrowBuffer on top of it.
#include <windows.h>

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "payload/format/block_alloc.h"
#include "payload/format/grow_buffer.h"

namespace {

// Names of the quar-*.tmp files in the temporary folder.
std::vector<std::wstring> TempBlocks() {
  // Lists only the temporary folder itself, so the tests assume no other quar-*.tmp files are
  // present there.
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  std::wstring pattern = std::wstring(dir) + L"quar-*.tmp";
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.push_back(data.cFileName);
  while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

bool IsUpperHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'); }

}  // namespace

TEST(BlockAlloc, HeapBelowFiveMiBTemporaryFileFromThere) {
  ASSERT_TRUE(TempBlocks().empty()) << "a fresh prefix holds no blocks";
  struct Case {
    uint32_t n;
    uint8_t tag;
  } cases[] = {{0, 0}, {1, 0}, {kBlockHeapLimit - 2, 0}, {kBlockHeapLimit - 1, 1}, {kBlockHeapLimit, 1},
               {64u << 20, 1}};
  for (const Case &c : cases) {
    uint8_t *p = static_cast<uint8_t *>(BlockAllocate(c.n));
    ASSERT_NE(p, nullptr) << c.n;
    EXPECT_EQ(p[-1], c.tag) << c.n;
    if (c.n) {
      p[c.n - 1] = 0x22;  // the whole size is usable
      p[0] = 0x11;
      EXPECT_EQ(p[0], 0x11);
      // With n == 1, the write to p[0] replaced the 0x22 at the same byte.
      if (c.n > 1) {
        EXPECT_EQ(p[c.n - 1], 0x22);
      }
    }
    std::vector<std::wstring> files = TempBlocks();
    if (c.tag == 1) {
      ASSERT_EQ(files.size(), 1u) << c.n;
      const std::wstring &name = files[0];
      // "quar-", then 32 uppercase hex digits, then ".tmp": 41 characters.
      ASSERT_EQ(name.size(), 5u + 32u + 4u);
      EXPECT_EQ(name.substr(0, 5), L"quar-");
      EXPECT_EQ(name.substr(37), L".tmp");
      for (size_t i = 5; i < 37; i++) EXPECT_TRUE(IsUpperHex(name[i])) << "character " << i;
    } else {
      EXPECT_TRUE(files.empty()) << c.n;
    }
    BlockFree(p);
    EXPECT_TRUE(TempBlocks().empty()) << "freeing deletes the file, " << c.n;
  }
  // Freeing null must do nothing.
  BlockFree(nullptr);
}

TEST(BlockAlloc, TemporaryFileIsNotShared) {
  uint8_t *p = static_cast<uint8_t *>(BlockAllocate(kBlockHeapLimit));
  ASSERT_NE(p, nullptr);
  std::vector<std::wstring> files = TempBlocks();
  ASSERT_EQ(files.size(), 1u);
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  std::wstring path = std::wstring(dir) + files[0];
  // The open requests every sharing mode, so a sharing violation shows the allocator holds the
  // file without sharing it.
  HANDLE other = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  BlockFree(p);
}

// Sizes within a few bytes of 4 GiB are refused, and no file is left behind.
TEST(BlockAlloc, SizesThatWrapAroundAreRefused) {
  for (uint32_t n : {0xFFFFFFFFu, 0xFFFFFFFBu})
    EXPECT_EQ(BlockAllocate(n), nullptr) << n;
  EXPECT_TRUE(TempBlocks().empty());
}

TEST(BlockAlloc, GrowBufferMovesFromHeapToTemporaryFile) {
  GrowBuffer b;
  GrowInit(&b);
  std::vector<uint8_t> chunk(1 << 20);
  for (size_t i = 0; i < chunk.size(); i++) chunk[i] = static_cast<uint8_t>(i * 13);
  for (int i = 0; i < 7; i++) ASSERT_TRUE(GrowAppend(&b, chunk.data(), static_cast<uint32_t>(chunk.size())));
  // Seven 1 MiB appends grow the capacity to 8 MiB, which lies past the heap limit.
  EXPECT_EQ(b.capacity, 8u << 20);
  EXPECT_EQ(b.data[-1], 1) << "8 MiB live in a temporary file";
  // The byte pattern spans all values, so misplaced or truncated copies show as mismatches.
  for (int i = 0; i < 7; i++)
    ASSERT_EQ(memcmp(b.data + i * chunk.size(), chunk.data(), chunk.size()), 0) << "chunk " << i;
  EXPECT_EQ(TempBlocks().size(), 1u) << "the 4 MiB heap block went when the buffer grew";
  GrowRelease(&b);
  EXPECT_TRUE(TempBlocks().empty());
}
