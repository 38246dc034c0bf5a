#pragma once
// The program's entry: parses the options, checks the source directory,
// mounts and runs the file system, and releases what the process holds.
int krxfs_main(int argc, char** argv);
void print_help();
