/*
 * Starts a program with its output sent to two temporary files, polls until it ends or its time is
 * up, then reads both files back and deletes them. Because the output goes to files and not pipes,
 * a child that prints a lot cannot block on a full pipe while the parent only waits.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string temp_capture_file() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/krxfs-capture-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    return pattern;
}

}  // namespace

std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

process_result run_process(const std::vector<std::string>& argv, int timeout_seconds,
                           const std::string& working_directory) {
    process_result result;
    if (argv.empty()) return result;
    std::string out_file = temp_capture_file(), err_file = temp_capture_file();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // There is no O_CREAT here: temp_capture_file has already made the file and closed it.
        int out = open(out_file.c_str(), O_WRONLY | O_TRUNC);
        int err = open(err_file.c_str(), O_WRONLY | O_TRUNC);
        int null_in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || null_in < 0) _exit(126);
        dup2(null_in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!working_directory.empty() && chdir(working_directory.c_str()) != 0) _exit(126);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers that the
        // child copied from the test program.
        _exit(127);
    }
    if (pid > 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
        int status = 0;
        for (;;) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // An exit with 3 gives 3; a timeout's SIGKILL gives 128 + 9 = 137.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = read_text_file(out_file);
    result.err = read_text_file(err_file);
    unlink(out_file.c_str());
    unlink(err_file.c_str());
    return result;
}
