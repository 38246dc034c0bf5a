// The panel through real HTTP: settings endpoints, dispatch order, directory
// and recording pages, escaping, path-escape attempts, methods.
#include <dirent.h>

#include <fstream>
#include <regex>
#include <vector>

#include "settings/build_info.h"
#include "settings/setting_values.h"
#include "support/panel_script.h"
#include "webgui/panel_fixture.h"

namespace {

// Runs the panel in-process and checks over HTTP what it answers for settings, folder pages,
// recording rows and previews, and also what a request leaves behind in the settings. The
// recordings are written once and shared by the whole suite, while the base class sets the panel
// settings back to zero before each test. Tests that need further files add them below the source
// directory and delete them at their end, because others compare exact listings. A second
// directory beside the source holds a recording whose name must not turn up in an answer.
class panel_http : public panel_suite {
  protected:
    static void SetUpTestSuite() {
        panel_suite::SetUpTestSuite();
        krx_recording_plan clip;
        clip.frame_count = 250;
        write(clip, source / "A.KRX");
        clip.frame_count = 3;
        // A zero denominator leaves no usable frame rate; the row of B.krx is expected to show
        // 0.000 for it.
        clip.fps_denominator = 0;
        write(clip, source / "B.krx");
        // A directory whose name ends in .KRD: the root listing must leave it out, yet /C.KRD/
        // still opens as a folder without recordings.
        std::filesystem::create_directories(source / "C.KRD");
        std::filesystem::create_directories(source / "sub");
        std::ofstream(source / "notes.txt") << "not a recording\n";

        // The metadata and the file name both contain markup characters, so that the escaping test
        // can look for them in table cells, in link text and in addresses.
        krx_recording_plan hostile;
        hostile.frame_count = 2;
        hostile.camera_name = "<script>alert(1)</script>";
        hostile.lens_name = "\"><img src=x onerror=1>";
        hostile.camera_serial = "a&b'c";
        write(hostile, source / "sub" / "<b>&\"'x.KRX");

        // Both names outside the source contain SECRET, so a search for that one word catches the
        // recording as well as the directory.
        krx_recording_plan secret;
        secret.frame_count = 2;
        write(secret, root / "outside" / "SECRET.KRX");
        std::filesystem::create_directories(root / "outside" / "SECRETDIR");
    }
};

TEST_F(panel_http, get_value_at_start_reports_zeros) {
    http_answer a = http_get(port, "/get_value");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers["content-type"], "application/json");
    // The body is compared whole, so key order and formatting count too: fps and deflicker are
    // quoted strings, the others bare numbers.
    EXPECT_EQ(a.body,
              "{\"fps\": \"0.000000\", \"deflicker\": \"0\", \"name_scheme\": 0, \"badpix\": 0, "
              "\"chroma_smooth\": 0, \"stripes\": 0, \"fix_pattern_noise\": 0, \"dual_iso\": 0, "
              "\"hdr_interpolation_method\": 0, \"hdr_no_alias_map\": 0, \"hdr_no_fullres\": 0}");
}

TEST_F(panel_http, set_value_stores_the_given_settings_only) {
    // A setting that the request does not name has to survive it. The value is non-zero so that a
    // reset to the default would be noticed.
    store_setting("chroma_smooth", 5);
    http_answer a = http_get(port, "/set_value?fps=23.976&badpix=2");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.body, "{\"success\": true}");
    EXPECT_DOUBLE_EQ(take_settings_snapshot().values.fps, 23.976);
    EXPECT_EQ(take_settings_snapshot().values.badpix, 2);
    EXPECT_EQ(take_settings_snapshot().values.chroma_smooth, 5);
    EXPECT_EQ(take_settings_snapshot().values.deflicker, 0);

    // deflicker drops the fraction instead of rounding, so 2999.9 is stored as 2999. The request
    // does not name fps, which is why the JSON read afterwards still shows 23.976000 from the
    // first request.
    http_get(port, "/set_value?deflicker=2999.9");
    EXPECT_EQ(take_settings_snapshot().values.deflicker, 2999);
    http_answer v = http_get(port, "/get_value");
    EXPECT_NE(v.body.find("\"fps\": \"23.976000\", \"deflicker\": \"2999\""), std::string::npos) << v.body;
}

// Query and form body are merged, and the query wins where both give a name: "?badpix=2" with the
// body "badpix=1&stripes=1" stores badpix 2 from the query and stripes 1 from the body.
TEST_F(panel_http, set_value_reads_query_then_form_body) {
    struct {
        const char* target;
        const char* body;
        int badpix;
        int stripes;
    } cases[] = {
        {"/set_value", "badpix=1&stripes=1", 1, 1},
        {"/set_value?badpix=2", "badpix=1&stripes=1", 2, 1},
        {"/set_value?stripes=1", "stripes=0&badpix=2", 2, 1},  // the query's value of a name given twice
    };
    for (const auto& c : cases) {
        reset_settings();
        store_setting("badpix", 0);
        http_answer a = http_request(port, "POST", c.target, c.body);
        EXPECT_EQ(a.body, "{\"success\": true}") << c.target;
        EXPECT_EQ(take_settings_snapshot().values.badpix, c.badpix) << c.target << " " << c.body;
        EXPECT_EQ(take_settings_snapshot().values.stripes, c.stripes) << c.target << " " << c.body;
    }
    // Every key of the table reaches its field.
    http_get(port,
             "/set_value?name_scheme=1&chroma_smooth=3&fix_pattern_noise=1&dual_iso=2&"
             "hdr_interpolation_method=1&hdr_no_alias_map=1&hdr_no_fullres=1");
    // These fields were zero before the request and each value sent is non-zero, so a key that
    // missed its field would show up here.
    EXPECT_EQ(take_settings_snapshot().values.name_scheme, 1);
    EXPECT_EQ(take_settings_snapshot().values.chroma_smooth, 3);
    EXPECT_EQ(take_settings_snapshot().values.fix_pattern_noise, 1);
    EXPECT_EQ(take_settings_snapshot().values.dual_iso, 2);
    EXPECT_EQ(take_settings_snapshot().values.hdr_interpolation_method, 1);
    EXPECT_EQ(take_settings_snapshot().values.hdr_no_alias_map, 1);
    EXPECT_EQ(take_settings_snapshot().values.hdr_no_fullres, 1);
    reset_settings();
}

// A request is stored as a whole or not at all. Cases such as "fps=25&deflicker=-5" put a valid
// value before the bad one, so storing values while still reading the request would leave fps at
// 25 and fail the comparison. The text names the setting, the value and what is allowed; the line
// break decoded from %0a appears in it as "?".
TEST_F(panel_http, a_refused_value_answers_400_and_changes_nothing) {
    struct {
        const char* query;
        const char* text;
    } cases[] = {
        {"fps=inf", "fps: inf is out of range (0 to 1000)\n"},
        {"fps=25&deflicker=-5", "deflicker: -5 is out of range (0 to 65535)\n"},
        {"chroma_smooth=7&badpix=1", "chroma_smooth: 7 is out of range (0, 2, 3 or 5)\n"},
        {"badpix=abc", "badpix: abc is not a number (0, 1 or 2)\n"},
        {"stripes=3xyz", "stripes: 3xyz is not a number (0 or 1)\n"},
        {"dual_iso=1&hdr_no_fullres=2", "hdr_no_fullres: 2 is out of range (0 or 1)\n"},
        // Every part of a request must be understood, or nothing is stored.
        {"nonsense=1", "nonsense: no such setting\n"},
        {"badpix=1&bad_pix=1", "bad_pix: no such setting\n"},
        {"read_ahead=4", "read_ahead: no such setting\n"},
        {"fps=30abc", "fps: 30abc is not a number (0 to 1000)\n"},
        {"badpix=1.5", "badpix: 1.5 is not a whole number (0, 1 or 2)\n"},
        {"badpix=1;deflicker=5", "badpix: 1;deflicker=5 is not a number (0, 1 or 2)\n"},
        {"stripes=1&badpix=", "badpix: no value given (0, 1 or 2)\n"},
        {"badpix", "badpix: no value given (0, 1 or 2)\n"},
        {"deflicker=1%0a2", "deflicker: 1?2 is not a number (0 to 65535)\n"},
    };
    for (const auto& c : cases) {
        reset_settings();
        // Read after the reset, so that a difference later can come from the request alone.
        // Comparing values would miss a refused request that still moved the counter.
        const uint64_t generation = settings_generation(settings_use::frames);
        http_answer a = http_get(port, std::string("/set_value?") + c.query);
        EXPECT_EQ(a.status, 400) << c.query;
        EXPECT_EQ(a.body, c.text) << c.query;
        // A value-initialised config holds zeros, which is also what reset_settings stores, so
        // equal JSON means that no panel setting changed.
        EXPECT_EQ(settings_json(take_settings_snapshot().values), settings_json(krxfs_config_t{})) << c.query;
        EXPECT_EQ(settings_generation(settings_use::frames), generation) << c.query;
    }
    // A value of thousands of characters is refused, not ignored.
    reset_settings();
    // stripes=1 is valid and comes first, but must not be stored either. The message gives the
    // length of the long value instead of repeating it.
    http_answer a = http_request(port, "POST", "/set_value", "stripes=1&fps=" + std::string(3000, '2'));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "fps: the value is too long (3000 characters; 0 to 1000)\n");
    EXPECT_EQ(take_settings_snapshot().values.stripes, 0);
}

// Looks up each setting of the table by name, then checks one entry of each form more closely: fps
// with its minimum, maximum and step, and a list of choices made of value and label pairs.
TEST_F(panel_http, settings_form_lists_every_panel_setting_with_its_choices_or_range) {
    http_answer a = http_get(port, "/settings_form");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.headers["content-type"], "application/json");
    for (const setting_def* s : panel_settings_in_order())
        EXPECT_NE(a.body.find(std::string("{\"name\": \"") + s->name + "\""), std::string::npos) << s->name;
    EXPECT_NE(a.body.find("\"name\": \"fps\", \"label\": \"Frame rate written into the DNG files (0: the "
                          "recording's own)\", \"min\": 0, \"max\": 1000, \"step\": \"any\"}"),
              std::string::npos)
        << a.body;
    EXPECT_NE(a.body.find("\"choices\": [[0, \"Off\"], [1, \"Repair\"], [2, \"Aggressive repair\"]]"),
              std::string::npos);
}

TEST_F(panel_http, only_a_change_of_value_moves_the_generation_of_what_it_affects) {
    // The reference for the next two requests: the first repeats the current values and must count
    // as no change, the second changes name_scheme, which affects listings but not rendered
    // frames.
    settings_snapshot before = take_settings_snapshot();
    http_get(port, "/set_value?badpix=0&name_scheme=0");  // the values they have
    EXPECT_FALSE(take_settings_snapshot().differs_for(before, settings_use::frames));
    EXPECT_FALSE(take_settings_snapshot().differs_for(before, settings_use::listing));
    http_get(port, "/set_value?name_scheme=1");
    EXPECT_FALSE(take_settings_snapshot().differs_for(before, settings_use::frames));
    EXPECT_TRUE(take_settings_snapshot().differs_for(before, settings_use::listing));
    // Taken afresh, because against the first snapshot the listing would still differ through
    // name_scheme and the last check would fail.
    before = take_settings_snapshot();
    http_get(port, "/set_value?fps=25");
    EXPECT_TRUE(take_settings_snapshot().differs_for(before, settings_use::frames));
    EXPECT_FALSE(take_settings_snapshot().differs_for(before, settings_use::listing));
    reset_settings();
}

TEST_F(panel_http, the_script_is_served_as_javascript) {
    SKIP_WITHOUT_PANEL_SCRIPT();
    http_answer a = http_get(port, "/jquery-1.12.0.min.js");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers["content-type"], "text/javascript");
    // 18 is the length of the banner text, enough to tell the script from an HTML page.
    EXPECT_EQ(a.body.compare(0, 18, "/*! jQuery v1.12.0"), 0);
}

// The settings endpoints match by exact, case-sensitive name, while the row and preview suffixes
// match in any case, as "_rowdata.HTML" shows. "/get_value_ROWDATA.html" therefore does not reach
// the endpoint: it asks for the row of a recording called /get_value, which does not exist.
TEST_F(panel_http, dispatch_order_exact_names_then_suffixes) {
    struct {
        const char* target;
        int status;
        const char* content_type;
        const char* body_start;
    } cases[] = {
        {"/get_value", 200, "application/json", "{\"fps\""},
        {"/set_value", 200, "application/json", "{\"success\": true}"},
        {"/GET_VALUE", 404, "text/html", "<!DOCTYPE html>"},  // exact names are case-sensitive: a folder
        {"/get_value_ROWDATA.html", 404, "text/html", "<!DOCTYPE html>"},  // the row of no recording
        {"/A.KRX_rowdata.HTML", 200, "text/html", "<td><a href=\"/A.KRX\">A.KRX</a></td>"},
        {"/A.KRX/_preview.GIF", 200, "image/gif", "GIF89a"},
        {"/A.KRX", 200, "text/html", "<!DOCTYPE html>"},
        {"/", 200, "text/html", "<!DOCTYPE html>"},
    };
    for (const auto& c : cases) {
        http_answer a = http_get(port, c.target);
        ASSERT_TRUE(a.ok) << c.target;
        EXPECT_EQ(a.status, c.status) << c.target;
        EXPECT_EQ(a.headers["content-type"], c.content_type) << c.target;
        // Compares just the beginning, as long as body_start, and cuts the failure message to 80
        // characters because a body may be a long page or a binary image.
        EXPECT_EQ(a.body.compare(0, strlen(c.body_start), c.body_start), 0) << c.target << ": " << a.body.substr(0, 80);
    }
}

// The form of the address decides what is reported missing: a .KRX ending or one of the suffixes
// makes it a recording, anything else a folder. A suffix is removed before the name is shown, so
// "/sub_ROWDATA.html" reports /sub as a missing recording although a folder of that name exists.
// The preview suffix needs a slash before it, which is why "/A.KRX_PREVIEW.gif" is named whole.
TEST_F(panel_http, addresses_of_nothing_answer_404_with_a_short_page) {
    struct {
        const char* target;
        const char* named;  // what the page says is missing
    } cases[] = {
        {"/no_such_folder/", "folder <code>/no_such_folder/</code>"},
        {"/no_such_folder", "folder <code>/no_such_folder</code>"},
        {"/sub/deeper/", "folder <code>/sub/deeper/</code>"},
        {"/notes.txt", "folder <code>/notes.txt</code>"},
        {"/missing.KRX", "recording <code>/missing.KRX</code>"},
        {"/sub.KRX", "recording <code>/sub.KRX</code>"},
        {"/missing.KRX_ROWDATA.html", "recording <code>/missing.KRX</code>"},
        {"/sub_ROWDATA.html", "recording <code>/sub</code>"},
        {"/notes.txt_ROWDATA.html", "recording <code>/notes.txt</code>"},
        {"/C.KRD_ROWDATA.html", "recording <code>/C.KRD</code>"},
        {"/missing.KRX/_PREVIEW.gif", "recording <code>/missing.KRX</code>"},
        {"/sub/_PREVIEW.gif", "recording <code>/sub</code>"},
        {"/notes.txt/_PREVIEW.gif", "recording <code>/notes.txt</code>"},
        {"/A.KRX_PREVIEW.gif", "recording <code>/A.KRX_PREVIEW.gif</code>"},
        {"/_PREVIEW.gif", "recording <code>/_PREVIEW.gif</code>"},
    };
    for (const auto& c : cases) {
        for (const char* method : {"GET", "HEAD"}) {
            http_answer a = http_request(port, method, c.target);
            ASSERT_TRUE(a.ok) << c.target;
            EXPECT_EQ(a.status, 404) << method << " " << c.target;
            EXPECT_EQ(a.headers["content-type"], "text/html") << c.target;
            // An answer to HEAD has no body, so the checks of the page text below apply to GET
            // alone.
            if (std::string(method) == "HEAD") {
                EXPECT_EQ(a.body, "") << c.target;
                continue;
            }
            EXPECT_NE(a.body.find("<title>Not found</title>"), std::string::npos) << c.target;
            EXPECT_NE(a.body.find(c.named), std::string::npos) << c.target << "\n" << a.body;
            EXPECT_NE(a.body.find("<a href=\"/\">"), std::string::npos) << c.target;
        }
    }
    // The recordings themselves are found.
    for (const char* target : {"/A.KRX", "/A.KRX_ROWDATA.html", "/A.KRX/_PREVIEW.gif", "/B.krx/_PREVIEW.gif"})
        EXPECT_EQ(http_get(port, target).status, 200) << target;
}

TEST_F(panel_http, a_folder_without_recordings_says_so) {
    std::filesystem::create_directories(source / "empty");
    std::filesystem::create_directories(source / "only_folders" / "inner");
    std::ofstream(source / "only_folders" / "readme.txt") << "no recordings here\n";
    // The note spans 14 columns, the number of cells in a recording's row, and the table closes
    // right after it.
    const char note[] = "<tr class=\"empty\"><td colspan=14>This folder holds no recordings.</td></tr></table>";
    struct {
        const char* target;
        bool says_none;
    } cases[] = {
        {"/empty/", true},
        {"/only_folders/", true},
        {"/only_folders/inner/", true},
        {"/C.KRD/", true},
        {"/", false},
        {"/sub/", false},
    };
    for (const auto& c : cases) {
        http_answer a = http_get(port, c.target);
        ASSERT_EQ(a.status, 200) << c.target;
        EXPECT_EQ(a.body.find(note) != std::string::npos, c.says_none) << c.target;
    }
    // The note stands beside the folder rows and does not replace them: inner is still linked, and
    // neither it nor readme.txt counts as a recording.
    EXPECT_NE(http_get(port, "/only_folders/").body.find("<a href=\"inner/\">inner</a>"), std::string::npos);
    // Both folders lie directly in the source directory, whose listing another test compares name
    // by name, so they must be gone before it runs.
    std::filesystem::remove_all(source / "empty");
    std::filesystem::remove_all(source / "only_folders");
}

TEST_F(panel_http, footer_names_the_version_and_build_date) {
    http_answer a = http_get(port, "/");
    ASSERT_EQ(a.status, 200);
    EXPECT_NE(a.body.find(std::string("<footer>Version ") + krxfs_version() + " &middot; " + krxfs_build_date() +
                          "</footer>"),
              std::string::npos)
        << a.body;
    // The check above builds its text from the same functions that supply the version and date, so
    // it would accept whatever they return; this one rules out a placeholder.
    EXPECT_EQ(a.body.find("UNKNOWN"), std::string::npos);
}

TEST_F(panel_http, directory_page_lists_recordings_and_folders_by_name) {
    http_answer a = http_get(port, "/");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.headers["cache-control"], "max-age=0, post-check=0, pre-check=0, no-store, no-cache, must-revalidate");
    // Group 2 merely wraps the optional delayedsrc attribute, which folder rows lack; its value is
    // group 3, followed by the link address and the visible name.
    std::regex row("<tr class=\"([a-z]+)\"( delayedsrc=\"([^\"]*)\")?><td><a href=\"([^\"]*)\">([^<]*)</a>");
    std::vector<std::string> names;
    int i = 0;
    // i counts recordings and folders together, because the alternating row classes run through
    // both: A.KRX is row 0 and odd, B.krx row 1 and even, sub row 2 and odd again.
    for (std::sregex_iterator m(a.body.begin(), a.body.end(), row), end; m != end; ++m, ++i) {
        const std::string cls = (*m)[1], delayed = (*m)[3], href = (*m)[4], name = (*m)[5];
        names.push_back(name);
        if (name == "sub") {
            EXPECT_EQ(cls, i % 2 == 0 ? "odd" : "even");
            EXPECT_EQ(href, "sub/");
        } else {
            EXPECT_EQ(cls, i % 2 == 0 ? "delayedodd" : "delayedeven") << name;
            EXPECT_EQ(delayed, name + "_ROWDATA.html");
            EXPECT_EQ(href, name);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A.KRX", "B.krx", "sub"}));
    EXPECT_EQ(a.body.find("C.KRD"), std::string::npos);
    EXPECT_EQ(a.body.find("notes.txt"), std::string::npos);
    // A recording's row starts as a placeholder; its real cells are what the address in delayedsrc
    // answers.
    EXPECT_NE(a.body.find("A.KRX</a> (Loading...)</td></tr>"), std::string::npos);
    EXPECT_NE(a.body.find("value=\"Load\""), std::string::npos);
    // The page frame around the table: the source directory and the script.
    EXPECT_NE(a.body.find(source.string()), std::string::npos);
    EXPECT_NE(a.body.find("/jquery-1.12.0.min.js"), std::string::npos);
}

TEST_F(panel_http, directory_page_does_not_read_recordings) {
    // A "recording" that is not a valid file still lists: only names are read.
    std::ofstream(source / "sub" / "broken.KRX") << "garbage";
    // The row must appear although the file holds no recording; the error would surface in the
    // request for its row data.
    http_answer a = http_get(port, "/sub/");
    EXPECT_NE(a.body.find("delayedsrc=\"broken.KRX_ROWDATA.html\""), std::string::npos);
    std::filesystem::remove(source / "sub" / "broken.KRX");
}

TEST_F(panel_http, long_directory_pages_are_not_cut_off) {
    // Names only are listed, so empty files stand in for recordings.
    const std::filesystem::path many = source / "many";
    std::filesystem::create_directories(many);
    // Each name has 65 characters and stands three times in its row, in delayedsrc, in the link
    // and as text. That makes 600 x 195 = 117000 characters, and the markup around them takes the
    // page past the 2 x 65536 = 131072 demanded below.
    const int count = 600;
    for (int i = 0; i < count; i++) {
        char name[160];
        snprintf(name, sizeof name, "a_rather_long_recording_name_from_a_long_day_of_shooting_%04d.KRX", i);
        std::ofstream(many / name) << "";
    }
    http_answer a = http_get(port, "/many/");
    ASSERT_EQ(a.status, 200);
    EXPECT_GT(a.body.size(), 2u * 65536u);
    size_t rows = 0;
    // pos++ moves past the start of the match just counted; otherwise find would return the same
    // one for ever.
    for (size_t pos = 0; (pos = a.body.find("_ROWDATA.html\"><td>", pos)) != std::string::npos; pos++) rows++;
    EXPECT_EQ(rows, size_t(count));
    // The closing tags after the last row show that the end of the page arrived, not just enough
    // rows.
    EXPECT_NE(a.body.find("(Loading...)</td></tr></table>"), std::string::npos);
    std::filesystem::remove_all(many);
}

TEST_F(panel_http, row_data_carries_the_recording_metadata) {
    http_answer a = http_get(port, "/A.KRX_ROWDATA.html");
    // 250 frames at 25.000 per second last 10 seconds. The data-sort attributes carry forms that
    // sort correctly where the visible text would not: 2048 is 64 x 32, and the date has a
    // zero-padded month.
    EXPECT_EQ(a.body,
              "<td><a href=\"/A.KRX\">A.KRX</a></td><td><img src=\"#\" delayedsrc=\"/A.KRX/_PREVIEW.gif\"/></td>"
              "<td>250</td><td>no</td><td data-sort=\"2048\">64 x 32</td><td>25.000</td>"
              "<td data-sort=\"10.000\">00:00:10+00</td>"
              "<td>Canon EOS 5D Mark III</td><td>0123456789</td><td>EF24-70mm f/2.8L</td>"
              "<td data-sort=\"2016-02-19 12:34:56\">2016-2-19 12:34:56</td><td>20ms</td><td>800</td><td>f/2.8</td>");
    http_answer b = http_get(port, "/B.krx_ROWDATA.html");
    EXPECT_NE(b.body.find("<td>3</td><td>no</td><td data-sort=\"2048\">64 x 32</td><td>0.000</td>"), std::string::npos) << b.body;
}

TEST_F(panel_http, row_of_an_unreadable_recording_says_why_instead_of_a_preview) {
    std::ofstream(source / "sub" / "junk.KRX") << "garbage";
    http_answer a = http_get(port, "/sub/junk.KRX_ROWDATA.html");
    // The reason takes the place of the preview cell, so the row contains no image address to
    // request. The name stays a link.
    EXPECT_EQ(a.body,
              "<td><a href=\"/sub/junk.KRX\">junk.KRX</a></td>"
              "<td class=\"unreadable\">not a readable recording: it holds no video frame</td>");
    std::filesystem::remove(source / "sub" / "junk.KRX");
}

TEST_F(panel_http, recording_page_has_one_row_and_the_preview) {
    http_answer a = http_get(port, "/A.KRX");
    EXPECT_NE(a.body.find("<table><tr><th>Filename</th><th>Frames</th>"), std::string::npos);
    // Unlike the row data, the recording's own page shows the name as plain text, and its preview
    // has a real src instead of a delayed one.
    EXPECT_NE(a.body.find("<tr><td>A.KRX</td><td>250</td><td>no</td>"), std::string::npos);
    EXPECT_NE(a.body.find("</tr></table><hr/><img src=\"/A.KRX/_PREVIEW.gif\"/>"), std::string::npos);
}

// Links in a folder page are relative, such as "inner/". Without the trailing slash a browser
// would resolve them against the parent folder, hence the redirect.
TEST_F(panel_http, folder_without_trailing_slash_redirects) {
    http_answer a = http_get(port, "/sub");
    EXPECT_EQ(a.status, 301);
    EXPECT_EQ(a.headers["location"], "/sub/");
}

TEST_F(panel_http, preview_is_the_cached_gif_of_the_recording) {
    http_answer a = http_get(port, "/A.KRX/_PREVIEW.gif");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.headers["content-type"], "image/gif");
    ASSERT_GT(a.body.size(), 416u);
    EXPECT_EQ(a.body.compare(0, 6, "GIF89a"), 0);
    // A GIF stores its width at byte 6 and its height at byte 8, low byte first, so for sizes this
    // small the low byte is the whole value.
    EXPECT_EQ(a.body[6], 16);  // 64 / 4 wide
    EXPECT_EQ(a.body[8], 8);   // 32 / 4 high
    EXPECT_EQ(std::stoul(a.headers["content-length"]), a.body.size());
    // The same record a second time, unchanged.
    EXPECT_EQ(http_get(port, "/A.KRX/_PREVIEW.gif").body, a.body);
}

// Two encodings are needed for the same name: percent-encoding in addresses, where "<" becomes
// %3C, and character entities in visible text, where it becomes &lt;. Each page is checked for the
// absence of the raw form, and most of them for the escaped one too.
TEST_F(panel_http, hostile_names_and_metadata_are_escaped) {
    http_answer dir = http_get(port, "/sub/");
    EXPECT_EQ(dir.body.find("<b>&\"'x"), std::string::npos);
    EXPECT_NE(dir.body.find("delayedsrc=\"%3Cb%3E%26%22%27x.KRX_ROWDATA.html\"><td><a "
                            "href=\"%3Cb%3E%26%22%27x.KRX\">&lt;b&gt;&amp;&quot;&#39;x.KRX</a>"),
              std::string::npos)
        << dir.body;

    http_answer row = http_get(port, "/sub/%3Cb%3E%26%22%27x.KRX_ROWDATA.html");
    EXPECT_NE(row.body.find("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td><td>a&amp;b&#39;c</td>"
                            "<td>&quot;&gt;&lt;img src=x onerror=1&gt;</td>"),
              std::string::npos)
        << row.body;
    EXPECT_EQ(row.body.find("<script>"), std::string::npos);
    EXPECT_NE(row.body.find("href=\"/sub/%3Cb%3E%26%22%27x.KRX\""), std::string::npos);

    http_answer page = http_get(port, "/sub/%3Cb%3E%26%22%27x.KRX");
    // Looks for "<script>alert" and not for "<script>" alone, as the row test can, since a full
    // page has a frame that brings a script of its own.
    EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.body.find("<b>&"), std::string::npos);
    // A URI that is markup itself lands in the page frame escaped.
    http_answer reflected = http_get(port, "/%3Cscript%3Ealert(2)%3C/script%3E/");
    EXPECT_EQ(reflected.body.find("<script>alert(2)"), std::string::npos);
    EXPECT_NE(reflected.body.find("&lt;script&gt;alert(2)"), std::string::npos);
}

TEST_F(panel_http, no_request_reaches_outside_the_source_directory) {
    // 300 steps of 7 characters each climb far above any depth the temporary directory can have.
    const std::string long_dots = "/" + [] {
        std::string s;
        for (int i = 0; i < 300; i++) s += "%2e%2e/";
        return s;
    }();
    // The same climb in different spellings: plain, percent-encoded in either case, with encoded
    // slashes, with backslashes, after a double slash or behind a zero byte.
    const char* attempts[] = {
        "/../outside/",
        "/%2e%2e/outside/",
        "/%2E%2E/outside/SECRET.KRX",
        "/.%2e/outside/SECRET.KRX_ROWDATA.html",
        "/%2e%2e/outside/SECRET.KRX/_PREVIEW.gif",
        "/%2e%2e%2foutside%2f",
        "/sub/%2e%2e/%2e%2e/outside/",
        "/..%5coutside%5c",
        "/%5c..%5coutside%5cSECRET.KRX_ROWDATA.html",
        "/..\\outside\\",
        "/sub\\..\\..\\outside\\",
        "//../outside/",
        "/%2e%2e",
        "/outside%00/../../outside/",
        "/sub%00/%2e%2e/%2e%2e/outside/",
        "/%252e%252e/outside/",  // double-encoded: a literal "%2e%2e" name, not a parent
        long_dots.c_str(),
    };
    for (const char* target : attempts) {
        for (const char* method : {"GET", "HEAD", "POST"}) {
            http_answer a = http_request(port, method, target);
            ASSERT_TRUE(a.ok) << method << " " << target;
            // The status is left open, since some spellings are refused and others are just names
            // that do not exist. What counts is that neither the headers nor the body show the
            // marker. The next check looks for the full path because a page may repeat the word
            // "outside" from the address itself.
            EXPECT_EQ(a.raw.find("SECRET"), std::string::npos) << method << " " << target << "\n" << a.raw;
            EXPECT_EQ(a.raw.find(root.string() + "/outside"), std::string::npos) << target;
        }
    }
    // The two named above are refused outright.
    EXPECT_EQ(http_get(port, "/%2e%2e/outside/").status, 400);
    EXPECT_EQ(http_get(port, "/x%00y").status, 400);
}

// Links in the source directory are followed where they stay inside it;
// one that leads out shows nothing of what it leads to.
TEST_F(panel_http, links_that_lead_out_of_the_source_directory_are_not_followed) {
    std::filesystem::create_directories(source / "links");
    // Two links lead out, one to a directory and one to a recording, and two lead to their
    // counterparts inside, so each refusal below has a matching request that must succeed.
    std::filesystem::create_directory_symlink(root / "outside", source / "links" / "out");
    std::filesystem::create_symlink(root / "outside" / "SECRET.KRX", source / "links" / "LEAK.KRX");
    std::filesystem::create_directory_symlink(source / "sub", source / "links" / "in");
    std::filesystem::create_symlink(source / "A.KRX", source / "links" / "SAME.KRX");
    struct {
        const char* target;
        int status;
    } cases[] = {
        {"/links/out/", 404},
        {"/links/out", 404},  // not even a redirect
        {"/links/out/SECRETDIR/", 404},
        {"/links/out/SECRET.KRX", 404},
        {"/links/out/SECRET.KRX_ROWDATA.html", 404},
        {"/links/out/SECRET.KRX/_PREVIEW.gif", 404},
        {"/links/LEAK.KRX", 404},
        {"/links/LEAK.KRX_ROWDATA.html", 404},
        {"/links/LEAK.KRX/_PREVIEW.gif", 404},
        {"/links/in/", 200},
        {"/links/in", 301},
        {"/links/SAME.KRX", 200},
        {"/links/SAME.KRX_ROWDATA.html", 200},
        {"/links/SAME.KRX/_PREVIEW.gif", 200},
        {"/links/", 200},
    };
    for (const auto& c : cases) {
        http_answer a = http_get(port, c.target);
        EXPECT_EQ(a.status, c.status) << c.target;
        // A link that leads out gets the ordinary not-found page, the same as a name that does not
        // exist.
        if (c.status == 404) {
            EXPECT_NE(a.body.find("<title>Not found</title>"), std::string::npos) << c.target;
        }
    }
    const std::string listing = http_get(port, "/links/").body;
    EXPECT_NE(listing.find("SAME.KRX_ROWDATA.html"), std::string::npos);
    EXPECT_EQ(listing.find("LEAK"), std::string::npos);
    // 250 is the frame count of A.KRX, which proves that the row was read through the link.
    EXPECT_NE(http_get(port, "/links/SAME.KRX_ROWDATA.html").body.find("<td>250</td>"), std::string::npos);
    // remove_all deletes the links themselves and does not follow them, so sub and A.KRX stay for
    // the other tests.
    std::filesystem::remove_all(source / "links");
}

TEST_F(panel_http, overlong_paths_are_refused) {
    // This address of 1114 characters must get a definite 414, unlike the far longer one below,
    // for which several outcomes are accepted.
    std::string target = "/" + std::string(1100, 'a') + "_ROWDATA.html";
    EXPECT_EQ(http_get(port, target).status, 414);
    // Past the server's request size the connection is refused or dropped;
    // either way the panel goes on answering.
    std::string huge = "/" + std::string(20000, 'b');
    http_answer a = http_get(port, huge);
    if (a.ok) {
        EXPECT_GE(a.status, 400);
    }
    EXPECT_EQ(http_get(port, "/get_value").status, 200);
}

TEST_F(panel_http, other_methods_get_405) {
    for (const char* method : {"PUT", "DELETE", "OPTIONS", "PATCH", "PROPFIND", "MKCOL"}) {
        http_answer a = http_request(port, method, "/set_value?badpix=2");
        ASSERT_TRUE(a.ok) << method;
        EXPECT_EQ(a.status, 405) << method;
        EXPECT_EQ(a.headers["allow"], "GET, HEAD, POST") << method;
    }
    // With GET the same address would have set badpix to 2, so the zero shows that a refused
    // method stores nothing.
    EXPECT_EQ(take_settings_snapshot().values.badpix, 0);
}

TEST_F(panel_http, head_answers_headers_without_body) {
    std::vector<const char*> targets = {"/", "/get_value", "/A.KRX_ROWDATA.html", "/A.KRX/_PREVIEW.gif"};
    // The script may be absent from a checkout, so it joins the list only where it is present.
    if (panel_script_present()) targets.push_back("/jquery-1.12.0.min.js");
    for (const char* target : targets) {
        // The GET supplies the expected values: HEAD must announce the same type and the length of
        // the body that GET delivers, while sending none itself.
        http_answer get = http_get(port, target);
        http_answer head = http_request(port, "HEAD", target);
        ASSERT_TRUE(head.ok) << target;
        EXPECT_EQ(head.status, 200) << target;
        EXPECT_EQ(head.body, "") << target;
        EXPECT_EQ(head.headers["content-type"], get.headers["content-type"]) << target;
        EXPECT_EQ(head.headers["content-length"], std::to_string(get.body.size())) << target;
    }
}

}  // namespace
