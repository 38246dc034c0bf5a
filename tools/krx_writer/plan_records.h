// The block records a recording plan writes, for the writer's own files:
// the layout writes them as blocks, the scene content builds the DNG header
// the frames will get from them.
#pragma once

#include "container/krx_blocks.h"
#include "krx_writer/krx_writer.h"

// The RAWI record of `plan` with the given levels (a second RAWI differs
// only in them).
rawi_block rawi_record(const krx_recording_plan& plan, int black, int white);
idnt_block idnt_record(const krx_recording_plan& plan);
wbal_block wbal_record(const krx_recording_plan& plan);
