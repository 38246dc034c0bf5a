// Writes the manual page krxfs(1) to the file given, for the build and the
// installation.
#include <cstdio>
#include <string>

#include "app/man_page.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: krxfs_man_page OUTPUT\n");
        return 2;
    }
    const std::string page = krxfs_man_page();
    FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(page.data(), 1, page.size(), out) == page.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}
