// Turns a fuzz target into a replayer: runs the target on every file of the
// directories (or files) named on the command line. A name that is missing
// or a directory without inputs fails the run: a replay of nothing proves
// nothing.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int replay_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
}

// The count of inputs replayed from one name, or -1 when it cannot be read.
static int replay_name(const char* name) {
    struct stat st;
    if (stat(name, &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return replay_file(name);
    DIR* dir = opendir(name);
    if (!dir) return -1;
    int count = 0;
    while (dirent* e = readdir(dir)) {
        std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        count += replay_file(std::string(name) + "/" + entry);
    }
    closedir(dir);
    return count;
}

int main(int argc, char** argv) {
    int count = 0, status = 0;
    for (int i = 1; i < argc; i++) {
        int replayed = replay_name(argv[i]);
        if (replayed <= 0) {
            std::fprintf(stderr, "replay: no inputs in '%s'\n", argv[i]);
            status = 1;
        } else {
            count += replayed;
        }
    }
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::printf("replayed %d inputs\n", count);
    return count > 0 ? status : 1;
}
