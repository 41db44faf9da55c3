/*
 * Defines the single process-wide payload record.
 */
#include "payload/own_payload.h"

// Static storage starts zeroed, so body is null and length is 0 until it is filled.
OwnPayload ProcessPayload;
