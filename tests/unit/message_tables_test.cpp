// The tables the installer unpacks against the data files they are packed
// from: every language, every slot, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ui/message_tables.h"
#include "ui/messages.h"

namespace {

// The lines of a data file with "\n" and "\\" turned back into the
// characters they stand for.
std::vector<std::string> ReadDataFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> texts;
  std::string line;
  while (std::getline(in, line)) {
    std::string text;
    for (size_t i = 0; i < line.size(); i++) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        text += line[i + 1] == 'n' ? '\n' : line[i + 1];
        i++;
      } else {
        text += line[i];
      }
    }
    texts.push_back(text);
  }
  return texts;
}

std::vector<std::string> Texts(const char *const *texts) { return std::vector<std::string>(texts, texts + kMessageSlots); }

TEST(MessageTables, UnpackToTheTextsOfEveryDataFile) {
  const std::filesystem::path folder = std::filesystem::path(QN_SOURCE_DIR) / "src" / "ui" / "lang";
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".txt") continue;
    files++;
    const std::string key = entry.path().stem().string();
    const std::vector<std::string> expected = ReadDataFile(entry.path());
    ASSERT_EQ(expected.size(), size_t{kMessageSlots}) << key;
    if (key == "en") {
      EXPECT_EQ(Texts(kEnglishMessages), expected);
      continue;
    }
    int row = FindLanguageRow(key.c_str());
    ASSERT_GE(row, 0) << key << " has a data file but no row";
    EXPECT_EQ(Texts(kLanguageRows[row].texts), expected) << key;
  }
  EXPECT_EQ(files, kLanguageCount + 1);
}

}  // namespace
