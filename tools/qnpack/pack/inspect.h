// "inspect": a readable account of an installer's payload.
#pragma once
#include <stdint.h>

#include <string>

// Appends the description to *report. False when something in the payload
// would make the installer fail; *problem then says what.
bool DescribeInstaller(const uint8_t *bytes, uint64_t size, std::string *report, std::string *problem);

// A name as it can be shown on one line: bytes below 0x20 and "\" escaped.
std::string PrintableName(const uint8_t *name, uint32_t length);
