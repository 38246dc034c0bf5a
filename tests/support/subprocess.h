// Runs a program to completion and captures what it printed.
#pragma once

#include <string>
#include <vector>

struct process_result {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output
    std::string err;  // standard error
};

// argv[0] is the program (searched in PATH when it has no "/"). A process
// still running after timeout_seconds is killed (status 128 + SIGKILL).
process_result run_process(const std::vector<std::string>& argv, int timeout_seconds = 60,
                           const std::string& working_directory = "");

// Reads a whole file; empty when it cannot be read.
std::string read_text_file(const std::string& path);
