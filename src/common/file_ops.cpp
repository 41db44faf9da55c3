// The portable part of the file operations: conversion of system text.
#include "common/file_ops.h"

char *WideToUtf8Dup(const WChar *text) {
  char buffer[4096];
  if (!text || Utf16ToUtf8(text, buffer, sizeof buffer) < 0) return nullptr;
  return DupString(buffer);
}
