// Renaming a recording directory renames the recording: its main file, the
// numbered chunk files, the index file and the companion directory.
#pragma once

#include <string>

// Moves every file of the recording `from` (a main-file path) to the names
// of `to`. Nothing moves when a target name is taken (-EEXIST); a failed
// step puts back the files already moved and answers its error.
int rename_recording(const std::string& from, const std::string& to);
