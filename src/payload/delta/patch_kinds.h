// Delta patches of every kind, as the extraction applies them: "GBSDIF42"
// and "QNPEREF1" write the new bytes into a block of their own, "QNLZDIC1"
// behind the old bytes in theirs; "QNRGMIX1" decodes its coded regions
// behind the old bytes and writes the new bytes into a block of their own.
#pragma once
#include <stdint.h>

#include "payload/format/byte_reader.h"
#include "payload/format/grow_buffer.h"

// The bytes the patch will need behind the old bytes in their block: the
// new size of a "QNLZDIC1" patch whose header reads, the coded regions'
// bytes of a "QNRGMIX1" patch whose region list reads, else 0.
uint32_t NewBytesBehindOld(const ByteReader &patch);
// Applies a patch of any kind to the old bytes in *old (its size the old
// length; its bytes the applier's to change). *made spans the new bytes on
// return: in *out, or behind the old bytes in *old. Returns: 0 (a defect
// met while applying leaves the new bytes short or wrong, for the caller's
// digest check); kResultPayloadUndecodable when a header is unreadable;
// kResultPayloadFormat for a wrong tag, another old length, or a map that
// does not fit the old bytes; kResultOutOfMemory, also for a new size past
// the block limit (nothing is reserved then).
int ApplyPatchOfAnyKind(GrowBuffer *old, ByteReader *patch, GrowBuffer *out, ByteReader *made);
