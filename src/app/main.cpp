#include <cstdio>

#include "app/krxfs_main.h"

int main(int argc, char** argv) {
    // Progress reports go to standard output one line at a time, also when
    // it is a log file, so a line is there as soon as its step is done.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return krxfs_main(argc, argv);
}
