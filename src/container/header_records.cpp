#include "container/header_records.h"

#include "container/block_reader.h"

int find_header_records(const chunk_list& chunks, const frame_index& index, krxi_block* krxi, wavi_block* wavi,
                        rtci_block* rtci, idnt_block* idnt) {
    constexpr int all = FOUND_KRXI | FOUND_WAVI | FOUND_RTCI | FOUND_IDNT;
    int found = 0;
    for (uint32_t i = 0; i < index.entry_count() && found != all; i++) {
        const xref_entry& e = index.entry(i);
        const krx_file* file = chunk_file(chunks, e.chunk_number);
        krx_block_header h{};
        if (!file || !read_block_header(*file, e.block_offset, &h)) continue;
        if (h.block_type == KRX_TYPE_KRXI && read_capped_block(*file, e.block_offset, krxi, sizeof *krxi))
            found |= FOUND_KRXI;
        else if (h.block_type == KRX_TYPE_WAVI && read_capped_block(*file, e.block_offset, wavi, sizeof *wavi))
            found |= FOUND_WAVI;
        else if (h.block_type == KRX_TYPE_RTCI && read_capped_block(*file, e.block_offset, rtci, sizeof *rtci))
            found |= FOUND_RTCI;
        else if (h.block_type == KRX_TYPE_IDNT && read_capped_block(*file, e.block_offset, idnt, sizeof *idnt))
            found |= FOUND_IDNT;
    }
    return found;
}
