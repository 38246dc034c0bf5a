/*
 * Gives the version text, which the build can set through a macro, and the build date, reformatted
 * once from the compiler's own and then kept.
 */
#include "settings/build_info.h"

#include <cstdio>
#include <cstring>

#ifndef KRXFS_VERSION
#define KRXFS_VERSION "0.0.0"
#endif

const char* krxfs_version() { return KRXFS_VERSION; }

namespace {

// The compiler's "Mmm dd yyyy" in the form dates take elsewhere.
struct iso_date {
    char text[40] = {};
    iso_date() {
        static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
        const char* built = __DATE__;
        int month = 0, day = 0, year = 0;
        for (int m = 0; m < 12; m++)
            if (std::strncmp(months + 3 * m, built, 3) == 0) month = m + 1;
        // Skips the three-letter month and its space; %d also passes over the blank that pads a
        // day below 10.
        std::sscanf(built + 4, "%d %d", &day, &year);
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    }
};

}  // namespace

const char* krxfs_build_date() {
    static const iso_date date;
    return date.text;
}
