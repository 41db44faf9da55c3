/*
 * Checks the two builders of the client's command line. Each returns a heap string that the caller
 * frees. The string starts with the program word "QuarnelBeta.exe", followed by the forwarded
 * head, the middle piece and the tail. No separators are added between them, so each piece carries
 * its own leading blank.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "install/client_control.h"

TEST(ClientCommandLine, ProgramWordThenForwardedPiecesWithoutSeparators) {
  // A null piece and an empty piece both add nothing, so the first two cases give the bare program
  // word.
  struct Case { const char *head, *words, *tail, *line; } cases[] = {
      {nullptr, nullptr, nullptr, "QuarnelBeta.exe"},
      {"", "", "", "QuarnelBeta.exe"},
      {" \"/mu\" \"x\"", nullptr, nullptr, "QuarnelBeta.exe \"/mu\" \"x\""},
      {nullptr, " /UPDATECOMPLETE", nullptr, "QuarnelBeta.exe /UPDATECOMPLETE"},
      {" \"/portable\"", " /UPDATECOMPLETE", " \"foo\"", "QuarnelBeta.exe \"/portable\" /UPDATECOMPLETE \"foo\""},
  };
  for (const auto &c : cases) {
    char *line = ClientCommandLine(c.head, c.words, c.tail);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, c.line);
    free(line);
  }
}

TEST(ClientUpdateErrorCommandLine, CodeInDecimalBetweenTheForwardedPieces) {
  // The code is printed in signed decimal. The lowest int is written as -2147483647 - 1 because
  // 2147483648 does not fit an int, and it still prints whole as -2147483648.
  struct Case { const char *head; int code; const char *tail, *line; } cases[] = {
      {nullptr, 14, nullptr, "QuarnelBeta.exe /UPDATE_ERR 14"},
      {nullptr, 0, nullptr, "QuarnelBeta.exe /UPDATE_ERR 0"},
      {" \"/mu\" \"a\"", 1017, " \"x\"", "QuarnelBeta.exe \"/mu\" \"a\" /UPDATE_ERR 1017 \"x\""},
      {nullptr, -2147483647 - 1, nullptr, "QuarnelBeta.exe /UPDATE_ERR -2147483648"},
      {nullptr, -5, nullptr, "QuarnelBeta.exe /UPDATE_ERR -5"},
  };
  for (const auto &c : cases) {
    char *line = ClientUpdateErrorCommandLine(c.head, c.code, c.tail);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, c.line);
    free(line);
  }
}
