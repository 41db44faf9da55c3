// The Win32 implementation of the SystemOps table.
#pragma once

#include "payload/txn/system_ops.h"

const SystemOps *NativeSystemOps();
