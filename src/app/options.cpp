/*
 * Turns the settings table into one option table for the FUSE library's parser, and uses that
 * table both to fill krxfs_config and to print the help. fuse_opt_parse hands each argument to
 * option_proc, which uses the matched key as an index back to the setting and its spelling.
 * Non-option words are collected during the parse and interpreted only after it, when a leading
 * source directory can be compared with one given as an option.
 */
#include "app/options.h"

#include <fuse.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "settings/setting_values.h"
#include "settings/settings_table.h"

const char* const krxfs_usage[2] = {
    "krxfs SOURCE MOUNTPOINT [options]",
    "krxfs --krx_dir=SOURCE [options] MOUNTPOINT [FUSE options]",
};

namespace {

struct spelling_ref {
    const setting_def* setting;
    const setting_option* option;
};

// Keys of the option table: one per spelling of the settings table, then help.
constexpr int first_spelling_key = 0;

struct option_table {
    std::vector<spelling_ref> spellings;
    // The entries keep raw c_str() pointers into these strings. A deque does not move its elements
    // on push_back, whereas a growing vector would relocate short strings and leave those pointers
    // dangling.
    std::deque<std::string> templates;  // stable storage for the -o forms
    std::vector<struct fuse_opt> entries;
    int help_key;
};

// The same "=%" makes the FUSE library match any argument that begins with the text up to and
// including the "=".
bool takes_value(const setting_option& o) { return std::strstr(o.spelling, "=%") != nullptr; }

const option_table& options() {
    static const option_table table = [] {
        option_table t;
        for (const setting_def& s : settings_table)
            for (const setting_option& o : s.options) t.spellings.push_back({&s, &o});
        for (size_t key = 0; key < t.spellings.size(); key++) {
            const char* spelling = t.spellings[key].option->spelling;
            t.templates.push_back(spelling + 2);  // the -o form: without "--"
            // Both forms share one key, the spelling's index, so option_proc needs no search.
            // FUSE_OPT_KEY makes the parser pass on the whole argument instead of storing a value
            // itself.
            t.entries.push_back(FUSE_OPT_KEY(spelling, first_spelling_key + int(key)));
            t.entries.push_back(FUSE_OPT_KEY(t.templates.back().c_str(), first_spelling_key + int(key)));
        }
        t.help_key = first_spelling_key + int(t.spellings.size());
        t.entries.push_back(FUSE_OPT_KEY("-h", t.help_key));
        t.entries.push_back(FUSE_OPT_KEY("--help", t.help_key));
        t.entries.push_back(FUSE_OPT_END);
        return t;
    }();
    return table;
}

struct parse_state {
    // Null when the caller wants only the settings, so it is tested before each use.
    command_line* line;
    std::vector<std::string> non_options;
};

// The record owns its text fields: the old value is freed and a heap copy takes its place, so a
// field must hold null or malloc'ed memory, and text must not point into the old value.
void store_text(krxfs_config_t& record, const setting_def& s, const char* text) {
    char** field = reinterpret_cast<char**>(reinterpret_cast<char*>(&record) + s.offset);
    std::free(*field);
    *field = strdup(text);
}

// The option as the user typed it, for messages: "--fps=x" or "-o fps=x".
std::string as_typed(const char* arg, bool in_o) { return in_o ? std::string("-o ") + arg : std::string(arg); }

// Returns 0 to have the parser drop the handled argument, or -1 to make the whole parse fail.
int store_option(const spelling_ref& ref, const char* arg) {
    const setting_def& s = *ref.setting;
    const bool in_o = std::strncmp(arg, "--", 2) != 0;
    if (!takes_value(*ref.option)) {
        const setting_change change = {&s, double(ref.option->value)};
        store_settings(krxfs_config, &change, 1);
        return 0;
    }
    // An argument matches such a template only with its "=", so strchr finds one. Cutting at the
    // first keeps later ones in the value: "--krx_dir=/a=b" gives "/a=b".
    const char* text = std::strchr(arg, '=') + 1;
    if (s.type == setting_type::text) {
        store_text(krxfs_config, s, text);
        return 0;
    }
    double value = 0;
    value_check check = convert_option_value(s, text, &value);
    // Checked before storing, so a refused value leaves the setting as it was.
    if (check != value_check::ok) {
        std::fprintf(stderr, "krxfs: %s %s\n", as_typed(arg, in_o).c_str(), refusal_reason(check, s).c_str());
        return -1;
    }
    const setting_change change = {&s, value};
    store_settings(krxfs_config, &change, 1);
    return 0;
}

// Returning 1 keeps an argument in args, 0 removes it. The library's two special keys are negative
// and must be handled before the key serves as an index.
int option_proc(void* data, const char* arg, int key, struct fuse_args*) {
    parse_state& state = *static_cast<parse_state*>(data);
    if (key == FUSE_OPT_KEY_NONOPT) {
        state.non_options.push_back(arg);
        return 1;
    }
    if (key == FUSE_OPT_KEY_OPT) {  // the FUSE library's own
        if (state.line && !std::strcmp(arg, "-V")) state.line->fuse_version = true;
        return 1;
    }
    const option_table& table = options();
    if (key == table.help_key) {
        if (state.line) state.line->help = true;
        return 0;
    }
    return store_option(table.spellings[size_t(key - first_spelling_key)], arg);
}

// Removes the first non-option argument from what the parse left.
void remove_first_non_option(struct fuse_args* args) {
    // Starts after the program name. For "krxfs -o ro src mnt" the loop steps over "-o" and "ro",
    // removes "src" at 3 and leaves argc at 4.
    for (int i = 1; i < args->argc; i++) {
        const char* a = args->argv[i];
        if (std::strcmp(a, "-o") == 0) {
            i++;  // its value
            continue;
        }
        if (std::strcmp(a, "--") != 0 && a[0] == '-') continue;
        if (std::strcmp(a, "--") == 0) i++;  // everything after it is a non-option
        if (i >= args->argc) return;
        std::free(args->argv[i]);
        // Reading argv[argc] in the last step moves the terminating null down too.
        for (int j = i; j < args->argc; j++) args->argv[j] = args->argv[j + 1];
        args->argc--;
        return;
    }
}

std::string described_spelling(const setting_option& o, bool dashes) {
    std::string spelling = dashes ? o.spelling : o.spelling + 2;
    size_t marker = spelling.find("=%");
    // Keeps the "=" and puts the argument's name in place of the conversion, as in "--fps=RATE".
    if (marker != std::string::npos) spelling = spelling.substr(0, marker + 1) + o.argument;
    return spelling;
}

}  // namespace

int krxfs_parse_options(struct fuse_args* args, command_line* line) {
    parse_state state{line, {}};
    if (fuse_opt_parse(args, &state, options().entries.data(), option_proc) == -1) return -1;
    // mount(8) passes the source first, then the mount point.
    if (state.non_options.size() == 2) {
        // Naming the same directory both ways is accepted if the two texts are identical.
        if (krxfs_config.krx_path && state.non_options[0] != krxfs_config.krx_path) {
            std::fprintf(stderr, "krxfs: two source directories given: '%s' and '%s'\n", krxfs_config.krx_path,
                         state.non_options[0].c_str());
            return -1;
        }
        store_text(krxfs_config, *find_setting("krx_path"), state.non_options[0].c_str());
        // The FUSE library must see the mount point as the only non-option word left.
        remove_first_non_option(args);
    }
    if (line) {
        // Counts the words as given, so it is still 2 after the source has been removed from args.
        line->words = int(state.non_options.size());
        if (!state.non_options.empty()) line->last_word = state.non_options.back();
    }
    return 0;
}

std::vector<described_option> described_options() {
    std::vector<described_option> lines;
    for (const setting_def& s : settings_table) {
        for (const setting_option& o : s.options) {
            std::string help = o.help;
            // Only converted values have a range to show; text is stored as given.
            if (takes_value(o) && s.type != setting_type::text) help += " (" + setting_range_text(s) + ")";
            lines.push_back({described_spelling(o, true), help});
        }
    }
    lines.push_back({"-h, --help", "this help, then the FUSE library's options"});
    return lines;
}

void print_help() {
    // The classic list: the options as the help has always spelled them.
    std::printf("\n");
    std::printf("\nKRXFS options:\n");
    const std::vector<spelling_ref>& spellings = options().spellings;
    for (size_t i = 1; i < spellings.size(); i++)  // without the underscore form of the first
        std::printf("    %s\n", spellings[i].option->spelling);
    std::printf("\n");

    std::printf("usage: %s\n       %s\n\n", krxfs_usage[0], krxfs_usage[1]);
    std::printf("Options (each also as -o NAME[=VALUE], without the dashes, e.g. -o port=8001,bad-pix):\n");
    for (const described_option& d : described_options())
        std::printf("    %-22s %s\n", d.spelling.c_str(), d.help.c_str());
    std::printf("\n");
}
