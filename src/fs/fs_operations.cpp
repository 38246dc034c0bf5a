// The guarded operations: each prints its line, then runs its body inside
// the guard, and the table that holds them.
#include "fs/fs_operations.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "fs/guard.h"

namespace {

// What an operation's wrapper prints and reports.
struct operation_names {
    const char* log;      // the line's name, "krxfs_read"
    const char* wrapper;  // the name the guard reports, "krxfs_wrap_read"
    int quoted = 1;       // how many leading arguments are paths, printed as '%s'
    int subject = 0;      // the argument that names what the operation works on
};

// The other arguments print as the low 32 bits of their value or address.
template <typename T>
unsigned low32(T value) {
    if constexpr (std::is_pointer_v<T>)
        return unsigned(reinterpret_cast<uintptr_t>(value));
    else
        return unsigned(uint64_t(value));
}

std::string line_format(const char* log, size_t arguments, int quoted) {
    std::string format = std::string(log) + ":";
    for (size_t i = 0; i < arguments; i++) format += int(i) < quoted ? " '%s'" : " 0x%08X";
    return format + "\n";
}

template <const operation_names& names, auto body>
struct wrapped;

template <const operation_names& names, typename... Args, int (*body)(Args...)>
struct wrapped<names, body> {
    template <size_t i, typename T>
    static auto shown(T value) {
        if constexpr (int(i) < names.quoted)
            return static_cast<const char*>(value);
        else
            return low32(value);
    }

    template <size_t... i>
    static void print_line(const std::tuple<Args&...>& args, std::index_sequence<i...>) {
        static const std::string format = line_format(names.log, sizeof...(Args), names.quoted);
        std::fprintf(stderr, format.c_str(), shown<i>(std::get<i>(args))...);
    }

    static int call(Args... args) {
        print_line(std::tie(args...), std::index_sequence_for<Args...>{});
        const char* subject = std::get<names.subject>(std::tie(args...));
        return guarded(names.wrapper, __LINE__, subject, [&] { return body(args...); });
    }
};

// One operation of the table: its wrapper prints "krxfs_<operation>: ..."
// and reports as "krxfs_wrap_<operation>"; the optional figures are the
// paths among the leading arguments and the one a fault report names.
#define WRAP(operation, ...)                                                                         \
    do {                                                                                             \
        static constexpr operation_names names{"krxfs_" #operation, "krxfs_wrap_" #operation, __VA_ARGS__}; \
        ops.operation = wrapped<names, krxfs_##operation>::call;                                     \
    } while (0)

struct fuse_operations make_operations() {
    struct fuse_operations ops {};
    WRAP(getattr);
    WRAP(readlink);
    WRAP(symlink, 2, 1);  // the link made, not its text
    WRAP(link, 2, 1);     // the new name
    WRAP(mkdir);
    WRAP(unlink);
    WRAP(rmdir);
    WRAP(rename, 2, 0);
    WRAP(chmod);
    WRAP(chown);
    WRAP(truncate);
    WRAP(open);
    WRAP(read);
    WRAP(write);
    WRAP(statfs);
    WRAP(release);
    WRAP(fsync);
    WRAP(flush);
    WRAP(readdir);
    WRAP(create);
    WRAP(utimens);
    ops.flag_utime_omit_ok = 1;  // touch -a / -m pass UTIME_OMIT through
    return ops;
}

#undef WRAP

}  // namespace

struct fuse_operations krxfs_operations = make_operations();
