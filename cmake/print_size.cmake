file(SIZE "${FILE}" size)
math(EXPR kib "(${size} + 1023) / 1024")
message(STATUS "QuarnelBetaSetup.exe stub: ${size} bytes (${kib} KiB; goal <= 128 KiB)")
