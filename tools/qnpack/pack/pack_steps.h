// The steps the packing commands share: reading the stub, building a delta
// archive from two entry sequences, and compressing archives into payload
// bodies the way each installer kind wants them.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "io/lzma_encode.h"
#include "io/progress.h"

bool ReadStub(const std::string &path, std::vector<uint8_t> *stub, std::string *error);

// LZMA settings with the dictionary of --dict-mib.
LzmaSettings SettingsWithDictionary(uint32_t dictMib);

// Refuses a decoded payload the 32-bit installer could not hold.
bool CheckDecodedSize(const std::vector<uint8_t> &decoded, std::string *error);

// One payload body of decoded with the given filter. The filter runs over
// decoded itself rather than a copy, and decoded reads as before afterwards.
bool Compress(std::vector<uint8_t> *decoded, uint32_t filter, const LzmaSettings &settings,
              ProgressLine *progress, std::vector<uint8_t> *body, std::string *error);

// The delta archive that turns the old entry sequence into the new one: the
// old-file list names the old entries in their order, with size and digest.
// The comparison runs on up to threads threads; the archive is the same for
// any number. predictImages: the patch may be the kind that predicts
// executable images, where that is smaller; the old sequence is then
// changed (see MakeSmallerPatch). When the archive holds the predicting
// patch, *plainArchive is the same archive with the plain patch (else
// empty), for CompressDeltaArchive to keep whichever compresses smaller.
bool BuildDeltaArchiveFrom(uint8_t *oldSequence, uint32_t oldSize, const uint8_t *newSequence,
                           uint32_t newSize, unsigned threads, bool predictImages, ProgressLine *progress,
                           std::vector<uint8_t> *archive, std::vector<uint8_t> *plainArchive, std::string *error);

// The body of a delta archive, with the filter and LZMA properties that
// suit it best (see delta_body.h), on up to threads threads. The archive is
// released on return. A plainArchive that is not empty is compressed too,
// and the smaller body kept (on a tie the plain one); it is released too.
bool CompressDeltaArchive(std::vector<uint8_t> *archive, std::vector<uint8_t> *plainArchive,
                          const LzmaSettings &settings, unsigned threads, ProgressLine *progress,
                          std::vector<uint8_t> *body, std::string *error);
