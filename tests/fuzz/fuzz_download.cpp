// The runtime download against scripted servers: any status, length text, body, read sizes, dropped
// connections, certificates and storage failures. The result code, the fail-over and the stored file
// follow the download's rules, read from the scripts here; nothing reads or writes out of bounds.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/edition.h"
#include "common/text.h"
#include "fuzz_check.h"
#include "setup/download.h"
#include "setup_fakes.h"

namespace {

constexpr std::u16string_view file = u"C:\\data\\download.zip";
const char16_t* const other_hosts[] = {u"api.zelmora.test", u"127.0.0.9", u"::1", u""};
const char16_t* const length_texts[] = {u"-1", u"1e3", u"inf", u"nan", u"0x10", u" 12", u"12abc", u"\u0661\u0662",
                                        u"", u"+12", u"0012", u"9999999999999999999", u"00000000000000000012",
                                        u"99999999999999999999999"};

struct Script {
    FakeReply reply;
    std::u16string length;  // the text FakeReply.length points at
    bool has_length = false;
};

Script script(FuzzedDataProvider& input, std::size_t body_size) {
    Script s;
    FakeReply& r = s.reply;
    r.connects = input.ConsumeIntegralInRange(0, 9) != 0;
    switch (input.ConsumeIntegralInRange(0, 5)) {
    case 0: r.certificate.clear(); break;     // the certificate cannot be had
    case 1: r.certificate = "another"; break;
    default: break;                            // the pinned one
    }
    static const int statuses[] = {200, 200, 200, 429, 404, 500, 302, 0};
    r.status = input.ConsumeBool() ? input.PickValueInArray(statuses) : input.ConsumeIntegral<int>();
    r.body = input.ConsumeBytesAsString(body_size);
    r.piece = input.ConsumeIntegralInRange<std::size_t>(1, 70000);
    r.drop_after = input.ConsumeBool();
    const int length_kind = input.ConsumeIntegralInRange(0, 3);  // 0: no Content-Length
    s.has_length = length_kind != 0;
    if (length_kind == 1) s.length = utf8_to_wide(std::to_string(r.body.size()));
    if (length_kind == 2) s.length = utf8_to_wide(std::to_string(input.ConsumeIntegralInRange<std::size_t>(0, 100000)));
    if (length_kind == 3) s.length = input.PickValueInArray(length_texts);
    return s;
}

// The length a Content-Length text gives: 1 to 19 ASCII digits count, anything else is no length (0).
std::size_t length_of(std::u16string_view text) {
    const auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), digit)) return 0;
    return std::stoull(wide_to_utf8(text));
}

// The outcome of one attempt as the rules give it.
int expected_result(const Script& s, bool pinned, std::string_view expected, int fail_write_at, bool refuse_create) {
    const FakeReply& r = s.reply;
    if (!r.connects) return 132;
    if (pinned && r.certificate != edition::pinned_cert) return 130;
    if (r.status == 429) return 124;
    if (r.status != 200) return 132;
    if (refuse_create) return 134;
    const std::size_t piece = std::min<std::size_t>(r.piece, 65536);
    const std::size_t reads = (r.body.size() + piece - 1) / piece;
    if (fail_write_at >= 0 && static_cast<std::size_t>(fail_write_at) < reads) return 134;
    const std::size_t length = s.has_length ? length_of(s.length) : 0;
    if (length > 0 && length != r.body.size()) return 132;
    return fake_digest(r.body) == expected ? 0 : 133;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    FakeSetup fake;
    const std::size_t body_size = input.ConsumeIntegralInRange<std::size_t>(0, 4096);
    const bool fail_over = input.ConsumeBool();
    const std::u16string host = fail_over ? std::u16string(edition::primary_host) : input.PickValueInArray(other_hosts);
    Script first = script(input, body_size);
    Script second = script(input, body_size);
    fake.files.refuse_create = input.ConsumeIntegralInRange(0, 15) == 0;
    fake.files.fail_write_at = input.ConsumeIntegralInRange(0, 7) == 0 ? input.ConsumeIntegralInRange(0, 3) : -1;
    // The expected digest: that of one of the bodies, or any text.
    const std::string expected = input.ConsumeBool()   ? fake_digest(first.reply.body)
                                 : input.ConsumeBool() ? fake_digest(second.reply.body)
                                                       : input.ConsumeRandomLengthString(70);
    for (Script* s : {&first, &second}) s->reply.length = s->has_length ? s->length.c_str() : nullptr;
    fake.https.replies[host].push_back(first.reply);
    fake.https.replies[std::u16string(edition::backup_host)].push_back(second.reply);

    const std::string_view part = input.ConsumeBool() ? "python" : "libs";
    const int result = fail_over ? download_part(fake.platform, part, expected, file)
                                 : download_part_from(fake.platform, host, part, expected, file);

    FUZZ_REQUIRE(result == 0 || result == 124 || result == 130 || result == 132 || result == 133 || result == 134);
    const int fail_write_at = fake.files.fail_write_at;
    const std::size_t requests = fake.https.requests.size();
    const int own = expected_result(first, is_ip_literal(host), expected, fail_write_at, fake.files.refuse_create);
    // The backup is asked once, only after a failure that fail-over covers.
    const bool retried = fail_over && own != 0 && own != 133 && own != 134;
    FUZZ_REQUIRE(requests == (retried ? 2u : 1u));
    FUZZ_REQUIRE(result == (retried ? expected_result(second, is_ip_literal(edition::backup_host), expected,
                                                      fail_write_at, fake.files.refuse_create)
                                    : own));
    FUZZ_REQUIRE(requests == 1 || (fail_over && requests == 2));
    // What is stored is a beginning of the body received; a success stores the whole body.
    const auto stored = fake.files.contents.find(std::u16string(file));
    if (result == 0) {
        const std::string& body = requests == 2 ? second.reply.body : first.reply.body;
        FUZZ_REQUIRE(stored != fake.files.contents.end() && stored->second == body);
    }
    return 0;
}
