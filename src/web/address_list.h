// The web installer's download address list (the decoded payload).
#pragma once
#include <stdint.h>

// Finds the download address: the second string when there are two or more,
// else the first; *address points into bytes.
// Returns:
//   kResultSuccess
//   kResultPayloadFormat - the list is malformed (8 bytes or fewer, count 0,
//     lengths overrunning or leaving bytes over, a string not ending in a
//     zero byte)
int ParseAddressList(const uint8_t *bytes, uint32_t length, const char **address);
