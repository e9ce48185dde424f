// The download of one runtime part over HTTPS into the download file, with its SHA-256 check and
// the fail-over to the backup API host. The outcome is one result code:
//   0 stored with the expected digest, 124 the server said 429, 130 an IP-literal server is not the
//   pinned one, 132 cannot be fetched, 133 not the expected digest, 134 cannot be stored.
#pragma once

#include <string_view>

#include "common/result_codes.h"
#include "setup/setup_platform.h"

// A host text of digits, "." and ":" only; only such a host is pinned instead of validated.
bool is_ip_literal(std::u16string_view host);

// The server's certificate is byte for byte the edition's pinned certificate.
bool server_cert_matches(platform::Https& https, platform::HttpsResponse& response);

ResultCode download_part_from(const SetupPlatform& platform, std::u16string_view host, std::string_view part,
                              std::string_view expected, std::u16string_view file);

// The primary API host, and for any result but 0, 133 and 134 exactly one try of the backup host.
ResultCode download_part(const SetupPlatform& platform, std::string_view part, std::string_view expected,
                         std::u16string_view file);
