// Whether the kernel may keep the pages it cached of a generated file when
// the file is opened again. It may when the file's bytes cannot have
// changed since its last open: the recording's files are the same (device,
// inode, size and modification time of the main file, the chunk files and
// the index file, as the recording's handle has them) and so are the
// settings the file depends on. Otherwise the open drops them, and the next
// reads come to us again.
#pragma once

#include <cstdint>
#include <string>

#include "vpath/paths.h"

// At open of a generated file: true when the kernel may keep its pages.
// `ticket` receives the number that the handle's reads pass on.
bool open_keeps_pages(const std::string& path, const resolved_path& where, uint64_t* ticket);

// At every read through a handle of a generated file. A handle opened
// before the last open that dropped the pages may put bytes of the earlier
// version back into the kernel's cache; the next open then drops them again.
void note_pages_served(const std::string& path, uint64_t ticket);

// Forgets everything (shutdown and tests).
void release_kept_pages();
