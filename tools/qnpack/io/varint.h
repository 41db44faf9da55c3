// Numbers of the payload formats as the installer's varint reader takes them.
#pragma once
#include <stdint.h>

#include <vector>

void AppendVarint(std::vector<uint8_t> *out, uint32_t value);
