// One line of the loader's output into the pending view, in setup mode (so "end" shows nothing):
// the pending view changes exactly as the line's fields say, and never beyond its capacities.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/edition.h"
#include "common/text.h"
#include "fake_platform.h"
#include "fuzz_check.h"
#include "state/shell_state.h"
#include "view/view.h"
#include "view/view_lines.h"

namespace {

// The TAB-separated fields: at most eight, a TAB that ends the eighth ends the line.
std::vector<std::string> model_fields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c != '\t') {
            fields.back() += c;
        } else if (fields.size() == 8) {
            break;
        } else {
            fields.emplace_back();
        }
    }
    return fields;
}

// A decimal number: blanks first, one sign, digits up to the first other byte, stopping at the ends
// of the 32-bit range.
std::int32_t model_decimal(const std::string& text) {
    const std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string::npos) return 0;
    std::size_t at = start;
    const bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+') ++at;
    long double value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') value = value * 10 + (text[at++] - '0');
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

template <std::size_t N>
bool holds(const char (&field)[N], const std::string& expected) {
    return text_of(field) == std::string_view(expected).substr(0, N - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static const bool started = (reset_fake(), true);
    (void)started;
    FuzzedDataProvider input(data, size);
    shell.host_mode = HostMode::setup;
    // A pending view of any length, up to full, and a title from before.
    pending_view.count = input.ConsumeIntegralInRange(0, max_view_items);
    copy_cut(view_title, u"before");
    // The reader hands over C text: the line ends at its first NUL.
    std::string line = input.ConsumeRemainingBytesAsString();
    line = line.substr(0, line.find('\0'));

    const int count_before = pending_view.count;
    auto copy = std::make_unique<char[]>(line.size() + 1);
    std::memcpy(copy.get(), line.c_str(), line.size() + 1);
    handle_loader_line(std::move(copy));

    const std::vector<std::string> field = model_fields(line);
    if (field[0] == "view") {
        const std::string title = field.size() > 1 ? field[1] : std::string(edition::product_name);
        FUZZ_REQUIRE(pending_view.count == 0);
        FUZZ_REQUIRE(text_of(view_title) == std::u16string_view(utf8_to_wide(title)).substr(0, 127));
        return 0;
    }
    FUZZ_REQUIRE(text_of(view_title) == u"before");
    if (field[0] != "item" || field.size() < 6 || count_before == max_view_items) {
        FUZZ_REQUIRE(pending_view.count == count_before);
        return 0;
    }
    FUZZ_REQUIRE(pending_view.count == count_before + 1);
    const ViewItem& item = pending_view.items[count_before];
    FUZZ_REQUIRE(holds(item.kind, field[1]) && holds(item.id, field[2]) && holds(item.value, field[4]));
    FUZZ_REQUIRE(holds(item.text, field[5]) && holds(item.options, field.size() > 6 ? field[6] : ""));
    FUZZ_REQUIRE(item.enabled == model_decimal(field[3]));
    FUZZ_REQUIRE(item.label == nullptr && item.control == nullptr);
    return 0;
}
