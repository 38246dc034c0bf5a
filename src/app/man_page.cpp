/*
 * Builds the whole page as one string of man-macro source, section by section, and returns it
 * without writing it anywhere. Usage lines and options come from krxfs_usage and
 * described_options() as plain text, so they pass through roff() or option_heading() on the way
 * in. The other sections are literals with their escapes already typed; sending them through
 * roff() would escape their backslashes a second time.
 */
#include "app/man_page.h"

#include "app/options.h"

namespace {

// Text in the man macros: "-" as a minus, "\\" escaped, no line that
// starts as a request.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '-') out += "\\-";
        else if (c == '\\') out += "\\e";
        else out += c;
    }
    // "\&" prints nothing but takes the first column: ".5" becomes "\&.5" and shows as text, where
    // a bare leading dot or quote would be read as a request.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// "--fps=RATE" as bold option and italic value.
std::string option_heading(const std::string& spelling) {
    const size_t eq = spelling.find('=');
    if (eq == std::string::npos) return "\\fB" + roff(spelling) + "\\fR";
    // The split comes before the escaping, since roff() shifts positions. "--fps=RATE" has its "="
    // at 5, so "--fps=" is bold and "RATE" italic.
    return "\\fB" + roff(spelling.substr(0, eq + 1)) + "\\fI" + roff(spelling.substr(eq + 1)) + "\\fR";
}

}  // namespace

std::string krxfs_man_page() {
    std::string page;
    page += ".TH KRXFS 1 \"\" \"krxfs\" \"User Commands\"\n";
    page += ".SH NAME\nkrxfs \\- show raw video recordings as DNG frames, sound and previews\n";
    page += ".SH SYNOPSIS\n";
    // Without the break request the formatter would fill the usage lines into one paragraph.
    for (const char* usage : krxfs_usage) page += roff(usage) + "\n.br\n";
    page += ".SH DESCRIPTION\n"
            "\\fBkrxfs\\fR mounts a directory of KRX recordings (a \\fI.KRX\\fR main file and its numbered "
            "chunk files). Each recording shows as a directory holding one DNG file per video frame, a WAV "
            "file with its sound, its debug log and \\fI_PREVIEW.gif\\fR, rendered in memory on their first "
            "read with the raw corrections chosen below. Real files and directories below the source "
            "directory appear unchanged; what other programs write into a recording directory is kept in "
            "the companion directory \\fIname.KRD\\fR beside the recording.\n"
            ".PP\n"
            "While the file system is mounted, a control panel on http://127.0.0.1:8000/ lists the "
            "recordings and changes the processing settings for the frames rendered afterwards.\n";
    page += ".SH OPTIONS\n"
            "Every option is also accepted as \\fB\\-o\\fR \\fINAME\\fR[\\fB=\\fR\\fIVALUE\\fR] without "
            "its leading dashes, for example \\fB\\-o port=8001,bad\\-pix\\fR. A value out of its range "
            "ends the program with a message naming the option and the range.\n";
    // .TP takes the next line as the tag and what follows as its indented text, so a heading has
    // to stay on one line.
    for (const described_option& d : described_options())
        page += ".TP\n" + option_heading(d.spelling) + "\n" + roff(d.help) + "\n";
    page += ".PP\n"
            "The FUSE library's own options follow; \\fBkrxfs \\-\\-help\\fR lists them.\n";
    // Filling is off between .nf and .fi, so the command and the fstab entry keep their own lines.
    page += ".SH MOUNT AND FSTAB\n"
            "With \\fBkrxfs\\fR on the PATH, \\fBmount\\fR(8) mounts it through \\fBmount.fuse\\fR(8):\n"
            ".PP\n.nf\n"
            "mount \\-t fuse.krxfs /media/card /mnt/krx \\-o port=8001,allow_other\n"
            ".fi\n.PP\nor at boot, from a line of \\fI/etc/fstab\\fR:\n.PP\n.nf\n"
            "/media/card  /mnt/krx  fuse.krxfs  port=8001,bad\\-pix,allow_other  0  0\n"
            ".fi\n.PP\n"
            "Unmount with \\fBfusermount \\-u\\fR \\fIMOUNTPOINT\\fR.\n";
    page += ".SH FILES\n"
            ".TP\n\\fImodel\\fR_\\fIwidth\\fRx\\fIheight\\fR.fpm\n"
            "focus\\-pixel maps, looked up in the directory current at start\\-up\n"
            ".TP\n\\fIname\\fR.IDX\nthe frame index written beside each recording\n";
    // Written by hand: it has to follow the values that krxfs_main returns.
    page += ".SH EXIT STATUS\n"
            "1 for an option error, a refused value and a missing or unreadable source directory; 0 after "
            "\\fB\\-\\-help\\fR and \\fB\\-\\-version\\fR; otherwise the FUSE library's result.\n";
    page += ".SH SEE ALSO\n\\fBmount.fuse\\fR(8), \\fBfusermount\\fR(1), \\fBfstab\\fR(5)\n";
    return page;
}
