// The ProductVersion of an installer image, read from the PE version
// resource without Windows: the version a release set is named after.
#pragma once
#include <stdint.h>

#include <string>

// The ProductVersion string of the first version resource, from the string
// table of the first translation (the first string table when there is no
// translation), as UTF-8. False when the image has none or any structure on
// the way lies outside the bytes.
bool ReadImageProductVersion(const uint8_t *image, uint32_t size, std::string *version);
