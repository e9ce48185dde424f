// The install worker: retries, pauses, unpacking tools in order, result codes, marker and texts.
#include <gtest/gtest.h>

#include <string>

#include "common/edition.h"
#include "common/text.h"
#include "setup/checks.h"
#include "setup/install.h"
#include "platform/windows_command_line.h"
#include "setup/setup_state.h"
#include "setup_fakes.h"

namespace {

// The apostrophe in the path is deliberate input: it makes the whole worker run pass through the
// quote doubling that PowerShell needs.
constexpr std::u16string_view data = u"C:\\users\\o'neil\\AppData\\Local\\Zelmora";
constexpr std::u16string_view runtime = u"C:\\users\\o'neil\\AppData\\Local\\Zelmora\\runtime";
// Must match the system folder that FakeTools renders with, because exit codes are looked up by
// the application's full path. A path that does not match gives -1, as if the tool could not
// start.
const std::u16string tar = u"C:\\windows\\system32\\tar.exe";
const std::u16string powershell = u"C:\\windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe";
const std::u16string primary(edition::primary_host);
const std::u16string backup(edition::backup_host);

// Joins texts by appending (GCC 12 warns falsely about chains of + on temporaries at -O3).
template <class... Pieces>
std::u16string cat(const Pieces&... pieces) {
    std::u16string text;
    ((text += pieces), ...);
    return text;
}

std::u16string ps_quoted(std::u16string_view text) {
    // Room for the longest result: 521 units of text, two quotes and the terminator make 524.
    char16_t out[528];
    platform::ps_quote(out, text);
    return std::u16string(text_of(out));
}

TEST(PsQuote, QuotesAndDoublesSingleQuotes) {
    EXPECT_EQ(ps_quoted(u""), u"''");
    EXPECT_EQ(ps_quoted(u"'"), u"''''");
    EXPECT_EQ(ps_quoted(u"C:\\o'neil\\x"), u"'C:\\o''neil\\x'");
}

TEST(PsQuote, LongTextsAreCutAfterPosition520) {
    EXPECT_EQ(ps_quoted(std::u16string(600, u'a')), cat(u"'", std::u16string(520, u'a'), u"'"));
    // A doubled quote that ends the copy keeps both halves: 521 units between the quotes.
    EXPECT_EQ(ps_quoted(cat(std::u16string(519, u'a'), u"'bbb")), cat(u"'", std::u16string(519, u'a'), u"'''"));
    // Each quote takes two places, so 260 of the 600 fill the 520. The 259 quotes below need 518
    // and are not cut.
    EXPECT_EQ(ps_quoted(std::u16string(600, u'\'')), cat(u"'", std::u16string(520, u'\''), u"'"));
    EXPECT_EQ(ps_quoted(std::u16string(259, u'\'')), cat(u"'", std::u16string(518, u'\''), u"'"));
}

TEST(InstallPaths, FilesFoldersAndCommandLines) {
    char16_t path[path_capacity];
    download_file_path(path, data, "libs");
    EXPECT_EQ(text_of(path), cat(data, u"\\download-libs.zip"));
    destination_path(path, runtime, "python");
    EXPECT_EQ(text_of(path), runtime);
    destination_path(path, runtime, "libs");
    EXPECT_EQ(text_of(path), cat(runtime, u"\\Lib\\site-packages"));

    char16_t line[4096];
    // tar gets its paths in double quotes, where an apostrophe stays as it is; the PowerShell
    // command puts them in single quotes, where it must be doubled.
    platform::tar_command_line(line, u"C:\\w\\tar.exe", u"C:\\d\\f.zip", u"C:\\o'n\\r");
    EXPECT_EQ(text_of(line), u"\"C:\\w\\tar.exe\" -xf \"C:\\d\\f.zip\" -C \"C:\\o'n\\r\"");
    platform::powershell_command_line(line, u"C:\\w\\powershell.exe", u"C:\\d\\f.zip", u"C:\\o'n\\r");
    EXPECT_EQ(text_of(line),
              u"\"C:\\w\\powershell.exe\" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "
              u"\"$ProgressPreference='SilentlyContinue'; Expand-Archive -LiteralPath 'C:\\d\\f.zip' "
              u"-DestinationPath 'C:\\o''n\\r' -Force\"");
}

// Stands in the place of the caller that starts the worker. The digests map lets short texts pass
// for the edition's real archives: the body "python zip" hashes to the digest that the edition
// expects, so the download accepts it.
struct InstallRig {
    FakeSetup fake;
    std::u16string file = cat(data, u"\\download-python.zip");

    InstallRig() {
        fake.digests["python zip"] = std::string(runtime_part("python").sha256);
        fake.digests["libs zip"] = std::string(runtime_part("libs").sha256);
        // Leaves an old status and a set busy flag on purpose, so that expect_end() proves that
        // the worker clears both.
        set_setup_status("Downloading Python... 1.0 MB");
        set_setup_error("");
        install_busy = true;
    }
    void reply(const std::u16string& host, int status, std::string body = "python zip") {
        // Adds to the host's list and does not replace it, so repeated calls script the answers to
        // successive requests.
        FakeReply& r = fake.https.reply(host);
        r.status = status;
        r.body = std::move(body);
    }
    // Every download attempt of a host pair ends with `status` (200 with a good body: success).
    int run(std::string_view part = "python") { return install_worker(fake.platform, data, runtime, part); }
    std::u16string marker(std::string_view part) {
        char16_t path[path_capacity];
        marker_path(path, runtime, runtime_part(part));
        return std::u16string(text_of(path));
    }
    // What must hold after each run, failed or not: no status, the expected error or none, and the
    // busy flag down, without which no further install could start.
    void expect_end(std::string_view error) {
        const SetupTexts texts = read_setup_texts();
        EXPECT_STREQ(texts.status, "");
        EXPECT_EQ(std::string_view(texts.error), error);
        EXPECT_FALSE(install_busy);
    }
};

struct Install : ::testing::Test, InstallRig {};

TEST_F(Install, DownloadsUnpacksWithTarAndWritesTheMarkerLast) {
    reply(primary, 200);
    fake.tools.exit_codes[tar] = 0;
    EXPECT_EQ(run(), 0);
    char16_t line[4096];
    platform::tar_command_line(line, tar, file, runtime);
    EXPECT_EQ(fake.tools.runs, std::vector<std::u16string>{std::u16string(text_of(line))});
    EXPECT_EQ(fake.tools.requests,
              (std::vector<platform::UnpackRequest>{{platform::Unpacker::tar, file, std::u16string(runtime)}}));
    // The order matters. The marker is what later counts as installed, so it comes after unpacking
    // and after the archive is deleted; a run that stops earlier leaves no marker behind.
    EXPECT_EQ(fake.files.log, (std::vector<std::string>{"create " + narrow(file), "folders " + narrow(runtime),
                                                          "delete " + narrow(file), "marker " + narrow(marker("python"))}));
    // The ten-byte body is far too short for a progress post, so these two are the only ones.
    EXPECT_EQ(fake.posts, 2);  // unpacking, end
    EXPECT_TRUE(fake.pauses.empty());
    expect_end("");
}

TEST_F(Install, LibrariesGoBelowSitePackagesAndTheirMarkerIntoTheRuntimeFolder) {
    reply(primary, 200, "libs zip");
    fake.tools.exit_codes[tar] = 0;
    EXPECT_EQ(run("libs"), 0);
    EXPECT_EQ(fake.https.requests.front(), cat(primary, u" /runtime?platform=win&part=libs relaxed"));
    const std::string destination = narrow(runtime) + "\\Lib\\site-packages";
    // The first entry is the creation of the download, so the folders are made after the archive
    // is stored and before it is unpacked.
    EXPECT_EQ(fake.files.log[1], "folders " + destination);
    EXPECT_EQ(fake.files.log.back(), "marker " + narrow(marker("libs")));
    EXPECT_NE(narrow(fake.tools.runs[0]).find("-C \"" + destination + "\""), std::string::npos);
    expect_end("");
}

TEST_F(Install, PowerShellUnpacksWhenTarFails) {
    reply(primary, 200);
    // Any code other than 0 has to lead to the fallback, whether tar could not start, failed or
    // did not finish.
    for (int tar_code : {-1, 1, 259}) {  // no tar.exe, a failure, still running at the limit
        FakeSetup& f = fake;
        f.tools.runs.clear();
        // Appending alone would leave the reply of the round before at the front of the list.
        f.https.replies[primary] = {};
        reply(primary, 200);
        f.tools.exit_codes[tar] = tar_code;
        f.tools.exit_codes[powershell] = 0;
        // The previous round's worker has cleared the flag; unless it is set again, the check at
        // the end would prove nothing. Files and log do carry over, which is why only the last log
        // entry is compared.
        install_busy = true;
        EXPECT_EQ(run(), 0);
        ASSERT_EQ(f.tools.runs.size(), 2u);
        char16_t line[4096];
        platform::powershell_command_line(line, powershell, file, runtime);
        EXPECT_EQ(f.tools.runs[1], text_of(line));
        EXPECT_EQ(f.tools.requests.back(),
                  (platform::UnpackRequest{platform::Unpacker::zip_fallback, file, std::u16string(runtime)}));
        EXPECT_NE(narrow(f.tools.runs[1]).find("'C:\\users\\o''neil\\AppData"), std::string::npos);
        EXPECT_EQ(f.files.log.back(), "marker " + narrow(marker("python")));
        expect_end("");
    }
}

TEST_F(Install, BothToolsFailing) {
    reply(primary, 200);
    fake.tools.exit_codes[tar] = 2;
    fake.tools.exit_codes[powershell] = 1;
    // The worker returns 0 on failure as well; the outcome is in the error text, and the caller
    // cannot tell it from the return value.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(fake.files.log.back(), "delete " + narrow(file));
    EXPECT_EQ(fake.files.path_kind(marker("python")), platform::PathKind::absent);
    EXPECT_EQ(fake.files.path_kind(file), platform::PathKind::absent);
    expect_end("Error 134");
}

TEST_F(Install, OnlyUnfetchablePartsAreRetried) {
    struct Case {
        const char* name;
        std::vector<int> statuses;  // per attempt, both hosts answer alike
        std::size_t attempts;
        const char* error;
    };
    // A single status serves all attempts, since the last reply repeats: 503 is met four times.
    // With 404 and 200, both hosts answer 404 in the first attempt and the primary answers 200 in
    // the second. Negative numbers are not HTTP statuses but name the result to provoke, and the
    // loop below turns them into a reply or a file fault.
    const Case cases[] = {
        {"always 132", {503}, 4, "Error 132"},
        {"132 then success", {404, 200}, 2, ""},
        {"132 three times then success", {404, 404, 404, 200}, 4, ""},
        {"429", {429}, 1, "Error 124"},
        {"wrong build", {-133}, 1, "Error 133"},
        {"not the pinned server", {-130}, 1, "Error 130"},
        {"cannot be stored", {-134}, 1, "Error 134"},
    };
    for (const Case& c : cases) {
        // A new rig for each case brings empty logs and request lists, and its constructor sets
        // the shared texts and the busy flag again.
        InstallRig t;
        t.fake.tools.exit_codes[tar] = 0;
        for (int status : c.statuses) {
            for (const auto& host : {primary, backup}) {
                FakeReply& r = t.fake.https.reply(host);
                r.body = "python zip";
                // The provoked faults need a successful status, otherwise the attempt would end
                // before the body, certificate or file is looked at.
                r.status = status > 0 ? status : 200;
                if (status == -133) r.body = "another zip";
                if (status == -130) r.certificate = "another";
            }
        }
        if (c.statuses[0] == -134) t.fake.files.refuse_create = true;
        EXPECT_EQ(t.run(), 0) << c.name;
        // How many hosts one attempt asks: 1 where the primary's answer is final, as for -133 and
        // -134, and 2 for 429 and -130, where the backup is tried as well.
        const std::size_t per_attempt = c.statuses[0] == 200 || c.statuses[0] < -130 ? 1 : 2;
        if (c.attempts > 1) {
            std::vector<unsigned> expected_pauses = {3000, 6000, 9000};
            // There is a pause between attempts but none after the last: two attempts leave
            // {3000}, four leave all three.
            expected_pauses.resize(c.attempts - 1);
            EXPECT_EQ(t.fake.pauses, expected_pauses) << c.name;
        } else {
            EXPECT_TRUE(t.fake.pauses.empty()) << c.name;
            EXPECT_EQ(t.fake.https.requests.size(), per_attempt) << c.name;
        }
        t.expect_end(c.error);
        if (*c.error) {
            EXPECT_TRUE(t.fake.tools.runs.empty()) << c.name;
            // The archive path is deleted even when the file was never created, as with the
            // refused creation.
            EXPECT_EQ(t.fake.files.log.back(), "delete " + narrow(t.file)) << c.name;
            // Only the final post: the one for unpacking is not reached.
            EXPECT_EQ(t.fake.posts, 1) << c.name;
        } else {
            EXPECT_EQ(t.fake.files.log.back(), "marker " + narrow(t.marker("python"))) << c.name;
        }
    }
}

}  // namespace
