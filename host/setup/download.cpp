/*
 * Fetches one runtime part into a file, hashing it on the way, and condenses the outcome into a
 * result code. download_part runs download_part_from for the primary host and, for some results,
 * once more for the backup host. Each attempt checks the server and the status before it creates
 * the file, then hashes, writes and counts every block it reads, and compares the digest at the
 * end. Progress leaves through the shared setup status, followed by a posted change.
 */
#include "setup/download.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/edition.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "setup/checks.h"
#include "setup/route.h"
#include "setup/setup_state.h"

namespace {

// Every read of a body goes here; one download runs at a time.
unsigned char download_buffer[65536];

// Content-Length counts only as 1 to 19 ASCII digits, which always fit 64 bits; any other text, and
// "0", means that no length was given.
std::uint64_t parse_length(std::u16string_view text) {
    if (text.empty() || text.size() > 19) return 0;
    std::uint64_t length = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return 0;
        length = length * 10 + static_cast<std::uint64_t>(c - u'0');
    }
    return length;
}

void publish_progress(const SetupPlatform& platform, std::string_view part, std::uint64_t total, std::uint64_t length) {
    const std::string name(runtime_part(part).progress_name);
    // A megabyte here is a million bytes, so 1572864 received bytes are shown as 1.6 MB.
    const double received = static_cast<double>(total) / 1e6;
    char text[256];
    if (length > 0) {
        std::snprintf(text, sizeof text, "Downloading %s... %.1f of %.1f MB", name.c_str(), received,
                      static_cast<double>(length) / 1e6);
    } else {
        std::snprintf(text, sizeof text, "Downloading %s... %.1f MB", name.c_str(), received);
    }
    // The text is stored before the change is posted, so whoever reacts to the post finds the new
    // status.
    set_setup_status(text);
    platform.post_changed();
}

std::string lowercase_hex(const unsigned char (&digest)[32]) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        // The high half of the byte comes first, so 0x3f gives "3f". The letters are lower-case
        // because the result is compared with the expected digest character by character.
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

}  // namespace

bool is_ip_literal(std::u16string_view host) {
    return std::all_of(host.begin(), host.end(),
                       [](char16_t c) { return (c >= u'0' && c <= u'9') || c == u'.' || c == u':'; });
}

bool server_cert_matches(platform::Https& https, platform::HttpsResponse& response) {
    std::vector<unsigned char> server;
    // A response that yields no certificate counts as a mismatch, and so does a pinned text that
    // decodes to zero bytes. The lengths are compared before the bytes, so memcmp stays within
    // both buffers.
    if (!response.server_certificate(server)) return false;
    unsigned char pinned[platform::pem_der_capacity];
    const std::size_t length = https.pem_to_der(edition::pinned_cert, pinned);
    return length > 0 && length == server.size() && std::memcmp(pinned, server.data(), length) == 0;
}

ResultCode download_part_from(const SetupPlatform& platform, std::u16string_view host, std::string_view part,
                              std::string_view expected, std::u16string_view file) {
    const bool pinned = is_ip_literal(host);
    char16_t path[128];
    copy_cut(path, u"/runtime?platform=win&part=" + utf8_to_wide(part));
    const auto response = get_routed(platform, host, text_of(path), pinned);
    if (!response) return result_unfetchable;
    // Checked before the status and the body are looked at, so an answer from the wrong server
    // ends with 130 whatever status it carries.
    if (pinned && !server_cert_matches(platform.https, *response)) return result_not_pinned;
    const int status = response->status();
    if (status == 429) return result_refused;
    if (status != 200) return result_unfetchable;

    char16_t length_text[32] = u"0";
    // After a failed call the text is set to "0" again, whatever the call left in it. Length 0
    // means unknown from here on: the progress text then shows no total and the length check below
    // is skipped.
    if (!response->content_length(length_text, 32)) copy_cut(length_text, u"0");
    const std::uint64_t length = parse_length(text_of(length_text));

    // A hash that cannot be set up cannot give the expected digest: the attempt ends with 133.
    const auto hash = platform.new_sha256();
    bool hashed = hash != nullptr;
    // Created only once the status is 200, so a refused attempt does not touch the file. Later
    // failures leave a partial file behind, which install_worker deletes.
    const auto out = platform.files.create_file(file);
    if (!out) return result_cannot_store;

    std::uint64_t reads = 0, total = 0;
    for (;;) {
        const long got = response->read(download_buffer, sizeof download_buffer);
        // The end of the body and a read error leave the loop the same way. A body cut short is
        // then caught by the length check, or by the digest when no length was given.
        if (got <= 0) break;
        const auto count = static_cast<std::size_t>(got);
        // Once adding a block fails, the flag stays false and the hash is not used again; the rest
        // is still stored, and the attempt ends with 133.
        if (hashed) hashed = hash->add(download_buffer, count);
        if (!out->write(download_buffer, count)) return result_cannot_store;
        ++reads;
        total += count;
        // Sixteen full buffers are 1048576 bytes, so an update comes at least once for each such
        // amount, and sooner when reads come back short.
        if (reads % 16 == 0) publish_progress(platform, part, total, length);
    }
    // This must come before the digest check: a short transfer is 132, which leads to the backup
    // host and to retries, whereas 133 is final.
    if (length > 0 && total != length) return result_unfetchable;

    unsigned char digest[32];
    if (!hashed || !hash->finish(digest)) return result_wrong_digest;
    return lowercase_hex(digest) == expected ? result_ok : result_wrong_digest;
}

ResultCode download_part(const SetupPlatform& platform, std::string_view part, std::string_view expected,
                         std::u16string_view file) {
    const ResultCode result = download_part_from(platform, edition::primary_host, part, expected, file);
    // A wrong digest or a storage failure ends the download here. Otherwise the backup's result
    // replaces the first one: 124 from the primary and 132 from the backup give 132.
    if (result == result_ok || result == result_wrong_digest || result == result_cannot_store) return result;
    return download_part_from(platform, edition::backup_host, part, expected, file);
}
