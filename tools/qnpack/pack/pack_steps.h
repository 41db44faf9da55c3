// The steps the packing commands share: reading the stub, building a delta
// archive from two entry sequences, and compressing archives into payload
// bodies the way each installer kind wants them.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "io/lzma_encode.h"
#include "pack/pack_options.h"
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

// The delta archives that turn the old entry sequence into the new one, one
// for each patch that kind allows (plain first, the dictionary one last),
// for CompressDeltaArchive to keep the one that compresses smallest. The
// old-file list names the old entries in their order, with size and
// digest. The comparison runs on up to threads threads; the archives are
// the same for any number. A kind other than plain changes the old
// sequence: its executable images are predicted in place (see
// MakePatchCandidates).
bool BuildDeltaArchives(uint8_t *oldSequence, uint32_t oldSize, const uint8_t *newSequence, uint32_t newSize,
                        unsigned threads, PatchKind kind, ProgressLine *progress,
                        std::vector<std::vector<uint8_t>> *archives, std::string *error);

// The smallest body of the archives (not empty), each with the filter and
// LZMA properties that suit it best (see delta_body.h), on up to threads
// threads; on a tie the earlier archive's. The archives are released on
// return.
bool CompressDeltaArchive(std::vector<std::vector<uint8_t>> *archives, const LzmaSettings &settings,
                          unsigned threads, ProgressLine *progress, std::vector<uint8_t> *body, std::string *error);
