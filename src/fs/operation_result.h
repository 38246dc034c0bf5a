// What a file-system operation answers when it fails without a more
// specific error.
#pragma once

#include <cerrno>

// The generic failure: "no such file or directory". The guard answers it
// for a caught exception too.
constexpr int OPERATION_FAILED = -ENOENT;
static_assert(OPERATION_FAILED == -2, "callers and logs know the generic failure as -2");
