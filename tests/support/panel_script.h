// The panel's script comes from npm (node_modules/jquery); a checkout that
// has not run `npm ci` has none, and the tests that need it say so and skip.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

inline bool panel_script_present() {
    return access(KRXFS_SOURCE_DIR "/node_modules/jquery/dist/jquery.min.js", R_OK) == 0;
}

#define SKIP_WITHOUT_PANEL_SCRIPT()                                                                    \
    do {                                                                                               \
        if (!panel_script_present())                                                                   \
            GTEST_SKIP() << "the panel's script is not installed (node_modules/jquery; run npm ci)"; \
    } while (0)
