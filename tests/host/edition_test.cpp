/*
 * Holds the constants built into the program to fixed rules: zero-terminated texts, a service
 * address that agrees with the host name, lower-case hashes, and a loader script whose last line
 * is filler. The tests only read constants and share no state, so their order does not matter.
 */
#include "common/edition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/loader_block.h"
#include "common/text.h"

namespace {

template <class View>
bool terminated(View text) {
    // Reads the element just past the view, so the view must lie in storage that goes on after it,
    // as a string literal does.
    return text.data()[text.size()] == 0;
}

TEST(Edition, BlockConstantsAreTerminatedAndConsistent) {
    for (auto text : {edition::service_url, edition::release_key, edition::pinned_cert, edition::setup_heading,
                      edition::setup_intro, edition::emulator_missing, edition::product_name}) {
        EXPECT_TRUE(terminated(text)) << text;
        EXPECT_FALSE(text.empty());
    }
    for (auto text : {edition::primary_host, edition::backup_host, edition::data_folder_format, edition::mutex_name,
                      edition::window_title, edition::class_name, edition::emulator_url}) {
        EXPECT_TRUE(terminated(text)) << wide_to_utf8(text);
        EXPECT_FALSE(text.empty());
    }
    // The address and the host are separate constants; changing one alone fails here.
    EXPECT_EQ(edition::service_url, "https://" + wide_to_utf8(edition::primary_host));
    EXPECT_EQ(edition::release_key.size(), 44u);
    EXPECT_TRUE(edition::pinned_cert.starts_with("-----BEGIN CERTIFICATE-----\n"));
    EXPECT_TRUE(edition::pinned_cert.ends_with("-----END CERTIFICATE-----\n"));
    EXPECT_EQ(edition::pinned_cert.find('\r'), std::string_view::npos);
    EXPECT_NE(edition::emulator_missing.find(edition::emulator_domain), std::string_view::npos);
    EXPECT_EQ(edition::data_folder_format.find(u"%ls"), 0u);
}

TEST(Edition, RuntimePartTable) {
    EXPECT_EQ(edition::runtime_parts[0].name, "python");
    EXPECT_EQ(edition::runtime_parts[1].name, "libs");
    EXPECT_TRUE(edition::runtime_parts[0].destination.empty());
    EXPECT_EQ(edition::runtime_parts[1].destination, u"Lib\\site-packages");
    for (const auto& part : edition::runtime_parts) {
        // A SHA-256 is 32 bytes, written as two hex digits each; upper-case digits fail the next
        // check.
        EXPECT_EQ(part.sha256.size(), 64u);
        EXPECT_TRUE(std::all_of(part.sha256.begin(), part.sha256.end(),
                                [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            << part.sha256;
    }
}

TEST(LoaderBlock, EndsWithExactlyOneFillerLine) {
    const std::string_view block(reinterpret_cast<const char*>(loader_block.data()), loader_block.size());
    ASSERT_GE(block.size(), 2u);
    ASSERT_EQ(block.back(), '\n');
    // With the block "a\n#  \n" the size is 6, the search back from index 4 finds the line feed at
    // 1, start is 2 and the filler is the 3 characters "#  ". The size check above keeps size() -
    // 2 from wrapping round.
    const auto start = block.rfind('\n', block.size() - 2) + 1;
    const auto filler = block.substr(start, block.size() - 1 - start);
    ASSERT_FALSE(filler.empty());
    EXPECT_EQ(filler.front(), '#');
    EXPECT_EQ(filler.find_first_not_of(' ', 1), std::string_view::npos);
    // The script before it ends with its own line feed and carries the boot line as its BOOT.
    EXPECT_EQ(block[start - 1], '\n');
    EXPECT_NE(block.find("BOOT = \"" + std::string(boot_line) + "\"\n"), std::string_view::npos);
}

TEST(LoaderBlock, BootLineNeedsNoQuotingOnTheCommandLine) {
    // The script also holds this line between double quotes, so a quote inside it would end that
    // string early.
    EXPECT_EQ(boot_line.find('"'), std::string_view::npos);
    EXPECT_TRUE(boot_line.starts_with("import sys;"));
}

}  // namespace
