// The runtime download's result codes, fail-over and progress, against scripted servers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/edition.h"
#include "common/text.h"
#include "setup/download.h"
#include "setup/setup_state.h"
#include "setup_fakes.h"

namespace {

constexpr std::u16string_view file = u"C:\\data\\download-python.zip";
const std::u16string primary(edition::primary_host);
const std::u16string backup(edition::backup_host);

// Fills the body with 3, 10, 17 and so on, cut to a byte. As 7 is odd, the pattern runs through
// all 256 byte values before it repeats, zero bytes included, so code that took the body for text
// would fail.
std::string body_of(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 7 + 3);
    return body;
}

// Holds its own fakes, apart from the process-wide ones, so a table test can build a new rig for
// each case. Only the status text is shared, hence the constructor clears it. digest is computed
// from body and must stay declared after it.
struct DownloadRig {
    FakeSetup fake;
    std::string body = body_of(100000);
    std::string digest = fake_digest(body);

    DownloadRig() { set_setup_status(""); }
    // The returned reference points into the host's vector of replies. Finish changing it before
    // adding another reply for the same host, as growth can move the elements; replies for other
    // hosts do not disturb it.
    FakeReply& good(const std::u16string& host) {
        FakeReply& reply = fake.https.reply(host);
        reply.body = body;
        return reply;
    }
    int from(std::u16string_view host, std::string_view expected) {
        return download_part_from(fake.platform, host, "python", expected, file);
    }
    int part() { return download_part(fake.platform, "python", digest, file); }
    std::string status() { return read_setup_texts().status; }
};

struct Download : ::testing::Test, DownloadRig {};

TEST_F(Download, CompleteBodyWithTheExpectedDigestIsStored) {
    good(primary).length = u"100000";
    EXPECT_EQ(part(), 0);
    EXPECT_EQ(fake.files.contents[std::u16string(file)], body);
    EXPECT_EQ(fake.https.requests, std::vector<std::u16string>{primary + u" /runtime?platform=win&part=python relaxed"});
}

TEST_F(Download, ResultsAndFailOver) {
    std::string changed = body;
    // Flips one bit and keeps the size, so only the digest can reveal the change.
    changed[500] = static_cast<char>(changed[500] ^ 1);
    struct Case {
        const char* name;
        std::function<void(DownloadRig&)> script;
        int result;
        std::size_t requests;
    };
    // The request count tells final results from fail-over: 1 means the backup was not asked, 2
    // that it was. A host without a scripted reply acts like an unreachable server, so "longer
    // than its length" ends in 132 after two requests. When both hosts fail, the result can come
    // from the second: 503 then 429 gives 124. fail_write_at counts from 0, so 3 fails the fourth
    // write.
    const Case cases[] = {
        {"one byte changed: final", [&](DownloadRig& d) { d.good(primary).body = changed; }, 133, 1},
        {"drop with length, backup good",
         [](DownloadRig& d) {
             FakeReply& cut = d.good(primary);
             cut.length = u"100000";
             cut.body.resize(40000);
             cut.drop_after = true;
             d.good(backup);
         },
         0, 2},
        {"drop without length: the digest decides",
         [](DownloadRig& d) {
             FakeReply& cut = d.good(primary);
             cut.body.resize(40000);
             cut.drop_after = true;
         },
         133, 1},
        {"longer than its length", [](DownloadRig& d) { d.good(primary).length = u"99999"; }, 132, 2},
        {"length zero: no completeness test", [](DownloadRig& d) { d.good(primary).length = u"0"; }, 0, 1},
        {"unreadable length", [](DownloadRig& d) { d.good(primary).length = u"many"; }, 0, 1},
        {"429 then good", [](DownloadRig& d) { d.good(primary).status = 429; d.good(backup); }, 0, 2},
        {"429 twice", [](DownloadRig& d) { d.good(primary).status = 429; d.good(backup).status = 429; }, 124, 2},
        {"404 then good", [](DownloadRig& d) { d.good(primary).status = 404; d.good(backup); }, 0, 2},
        {"503 then 429", [](DownloadRig& d) { d.good(primary).status = 503; d.good(backup).status = 429; }, 124, 2},
        {"no status", [](DownloadRig& d) { d.good(primary).status = 0; d.good(backup).status = 0; }, 132, 2},
        {"206 is no success", [](DownloadRig& d) { d.good(primary).status = 206; d.good(backup).status = 206; }, 132, 2},
        {"no connection to either", [](DownloadRig& d) { d.fake.https.reply(primary).connects = false; }, 132, 2},
        {"primary not the pinned server, backup good",
         [](DownloadRig& d) { d.good(primary).certificate = "another"; d.good(backup); }, 0, 2},
        {"no server certificate anywhere",
         [](DownloadRig& d) { d.good(primary).certificate = ""; d.good(backup).certificate = ""; }, 130, 2},
        {"file cannot be created: final", [](DownloadRig& d) { d.good(primary); d.fake.files.refuse_create = true; },
         134, 1},
        {"write fails: final", [](DownloadRig& d) { d.good(primary).piece = 1000; d.fake.files.fail_write_at = 3; },
         134, 1},
        {"no hash", [](DownloadRig& d) { d.good(primary); d.fake.platform.new_sha256 = [] { return nullptr; }; }, 133, 1},
    };
    for (const Case& c : cases) {
        DownloadRig d;
        c.script(d);
        EXPECT_EQ(d.part(), c.result) << c.name;
        EXPECT_EQ(d.fake.https.requests.size(), c.requests) << c.name;
    }
}

// A length counts only as 1 to 19 ASCII digits; any other text is no length, and the digest alone
// decides. The body has 100,000 bytes: a length that counts and differs fails the attempt.
TEST_F(Download, ALengthIsOneToNineteenDigits) {
    struct Case {
        const char16_t* length;
        int result;
    };
    // The limit is on digits, not on value: 000100001 counts as 100001, differs from the body's
    // size and gives 132, while the same number padded to 20 digits is ignored and the matching
    // digest gives 0. Nineteen nines still fit an unsigned 64-bit integer.
    const Case cases[] = {
        {u"100000", 0},
        {u"100001", 132},
        {u"000100001", 132},
        {u"9999999999999999999", 132},  // 19 digits
        {u"99999999999999999999", 0},   // 20 digits
        {u"00000000000000100001", 0},   // 20 digits of a small number
        {u"1e6", 0},
        {u"inf", 0},
        {u"0x10", 0},
        {u"+100001", 0},
        {u"-100001", 0},
        {u"100001.0", 0},
        {u"100 001", 0},
        {u"", 0},
        {u"\u0661\u0660", 0},  // Arabic-Indic digits
    };
    for (const Case& c : cases) {
        DownloadRig d;
        d.good(primary).length = c.length;
        EXPECT_EQ(d.from(primary, d.digest), c.result) << wide_to_utf8(c.length);
    }
}

TEST_F(Download, CapitalDigestNeverMatches) {
    good(primary);
    std::string upper = digest;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A digest without letters would equal its capital form, and the check below would then prove
    // nothing.
    ASSERT_NE(upper, digest);
    EXPECT_EQ(from(primary, upper), 133);
}

TEST_F(Download, HostNamesAreValidatedAndNotPinned) {
    FakeReply& reply = good(u"api.zelmora.example");
    // The pinned address fails with this certificate; a host name passes, because its request goes
    // out as "checked" and the pin is not compared.
    reply.certificate = "another";
    EXPECT_EQ(from(u"api.zelmora.example", digest), 0);
    EXPECT_EQ(fake.https.requests.back(), u"api.zelmora.example /runtime?platform=win&part=python checked");
}

TEST_F(Download, IpLiteralHosts) {
    for (std::u16string_view host : {u"127.0.0.1", u"::1", u"10.0.0.255", u"1:2:3::4"}) EXPECT_TRUE(is_ip_literal(host));
    // Brackets, letters and a trailing space each rule a text out, so even the IPv6 address
    // fe80::1 does not count.
    for (std::u16string_view host : {u"[::1]", u"localhost", u"127.0.0.1a", u"fe80::1", u"127.0.0.1 "}) {
        EXPECT_FALSE(is_ip_literal(host));
    }
}

TEST_F(Download, ProgressAfterEverySixteenthRead) {
    // Fifteen reads bring data and a sixteenth returns 0 for the end. That last one must not
    // count, or a progress post would appear here.
    FakeReply& fifteen = good(primary);
    fifteen.body = body_of(15 * 1000);
    fifteen.piece = 1000;
    EXPECT_EQ(from(primary, fake_digest(fifteen.body)), 0);
    EXPECT_EQ(fake.posts, 0);
    EXPECT_EQ(status(), "");

    // Without this the old reply would stay at the front of the list and be served again. It also
    // ends the life of what fifteen refers to.
    fake.https.replies.clear();
    FakeReply& sixteen = good(primary);
    // Of 31 reads with data only the sixteenth reports: 16000 of 31000 bytes, both rounded to 0.0
    // MB.
    sixteen.body = body_of(31 * 1000);
    sixteen.piece = 1000;
    sixteen.length = u"31000";
    EXPECT_EQ(from(primary, fake_digest(sixteen.body)), 0);
    EXPECT_EQ(fake.posts, 1);
    EXPECT_EQ(status(), "Downloading Python... 0.0 of 0.0 MB");
}

TEST_F(Download, ProgressTextsInDecimalMegabytes) {
    FakeReply& large = good(primary);
    // 32 reads of 65536 bytes report after the 16th and the 32nd. The last text shows 2097152
    // bytes, which is 2.1 in decimal megabytes but would be 2.0 in binary ones.
    large.body = body_of(32 * 65536);
    large.length = u"28400000";
    EXPECT_EQ(from(primary, fake_digest(large.body)), 132);  // shorter than its length
    EXPECT_EQ(fake.posts, 2);
    EXPECT_EQ(status(), "Downloading Python... 2.1 of 28.4 MB");

    FakeReply& open_ended = fake.https.reply(u"other");
    open_ended.body = body_of(16 * 65536);
    EXPECT_EQ(download_part_from(fake.platform, u"other", "libs", fake_digest(open_ended.body), file), 0);
    // Without a length the text leaves out the total; 16 reads give 1048576 bytes, shown as 1.0
    // MB.
    EXPECT_EQ(status(), "Downloading the libraries... 1.0 MB");
}

}  // namespace
