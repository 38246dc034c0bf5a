// The command line, made from the settings table: every spelling as a
// "--" option and, without its dashes, as an -o option (the form mount(8)
// and /etc/fstab pass); the help text; the source directory given as the
// first of two non-option arguments.
#pragma once

#include <string>
#include <vector>

struct fuse_args;

struct command_line {
    bool help = false;          // -h or --help
    bool fuse_version = false;  // -V, which the FUSE library answers
    int words = 0;              // non-option words: [SOURCE] MOUNTPOINT
    std::string last_word;      // the mount point when there is one
};

// Parses the options into krxfs_config; -1 on a parse error or a refused
// value (with a message naming the option and its range). Arguments that
// match no option (the mount point, the FUSE library's own) stay in args,
// in their order.
int krxfs_parse_options(struct fuse_args* args, command_line* line = nullptr);

// The classic option list, then the usage and one described line per
// option, on standard output.
void print_help();

// One line per spelling of the table, e.g. {"--fps=RATE", "frame rate ..."}.
struct described_option {
    std::string spelling;
    std::string help;
};
std::vector<described_option> described_options();

// The usage lines of the help and the manual page.
extern const char* const krxfs_usage[2];
