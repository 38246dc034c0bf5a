// What `--version` and the panel's footer say about this program.
#pragma once

// The project's version as the build knows it, e.g. "0.1.0".
const char* krxfs_version();
// The day this program was built, as "YYYY-MM-DD".
const char* krxfs_build_date();
