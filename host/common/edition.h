// The edition's constants: everything that names the service, the product or the brand, and every
// value that ties the host to one build of the runtime. Generated from the edition file at build time.
#pragma once

#include <string_view>

namespace edition {

// The edition block, kept together in this order in the image section ".zelm".
extern const std::string_view service_url;          // "https://" and the primary API host
extern const std::string_view release_key;          // base64 of the Ed25519 release public key
extern const std::string_view pinned_cert;          // the API servers' certificate, PEM
extern const std::u16string_view primary_host;      // API host names
extern const std::u16string_view backup_host;
extern const std::u16string_view data_folder_format;  // one %ls: the local application-data folder
extern const std::u16string_view mutex_name;
extern const std::u16string_view window_title;
extern const std::string_view setup_heading;
extern const std::string_view setup_intro;
extern const std::string_view emulator_missing;
extern const std::string_view product_name;

extern const std::u16string_view class_name;  // window class and download user agent
extern const std::string_view product_word;   // lower case, names the install markers
extern const std::u16string_view emulator_url;
extern const std::string_view emulator_domain;

struct RuntimePart {
    std::string_view name;             // query value and marker word: "python", "libs"
    std::string_view progress_name;    // as progress texts name it
    std::string_view sha256;           // expected digest of the download, 64 lowercase hex digits
    std::u16string_view destination;   // folder inside the runtime folder, empty for the folder itself
    std::string_view unpacking_text;
};

extern const RuntimePart runtime_parts[2];

}  // namespace edition
