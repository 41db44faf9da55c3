// Extraction: puts the client's files from a payload body on disk through one
// InstallTransaction, from a full archive as it stands or from a delta archive
// patched against the files installed in the target directory.
#pragma once
#include <stdint.h>

#include "common/run_state.h"
#include "payload/format/byte_reader.h"
#include "payload/format/digest160.h"
#include "payload/format/grow_buffer.h"
#include "payload/txn/system_ops.h"

// The results of an entry hook's check (common/run_state.h): 0 writes the
// entry, kHookKeepFile keeps the installed file as it is, kHookWriteRest
// writes the entry and empties the hook, so that every later entry (also
// of a retried extraction) is written without asking; any other result stops
// the extraction with that result.
const int kHookKeepFile = 100;
const int kHookWriteRest = 101;

// Decodes the payload body and extracts its archive into the target directory
// (created when missing). kResultSuccess or the result code of the first
// failure; on failure the previous files stay as they were. Before anything
// else, a commit into the target that a kill or a power cut interrupted is
// rolled back from its journal (when that cannot finish now, TxnRecover's
// result, kResultFilesInUse among them, and nothing else is done).
// Leftover temporary files and files below "data" that the archive does not
// hold are swept only when the target holds an install (HoldsInstall): in
// any other folder only the archive's own files are written.
// Every call into the system goes through ops; hook is the run's entry hook
// (null, or a hook without check: every entry is written).
int ExtractPayload(const char *target, const uint8_t *body, uint32_t length,
                   const SystemOps *ops, EntryHook *hook);
int ExtractArchive(const char *target, ByteReader *archive, const SystemOps *ops,
                   EntryHook *hook);
int ExtractEntries(const char *target, ByteReader *entries, const uint8_t digest[kDigestSize],
                   const SystemOps *ops, EntryHook *hook);
// Rebuilds the previous version's entry sequence from the installed files the
// old-file list names.
// Returns:
//   kResultSuccess
//   kResultOldFileList - the list is malformed
//   kResultNoPreviousVersion - a file is missing or changed
//   kResultOutOfMemory
int BuildOldArchive(const uint8_t *list, uint32_t length, const char *target, GrowBuffer *out,
                    const SystemOps *ops);
