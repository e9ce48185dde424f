// The output reader's line splitter, fed the loader's bytes in reads of any size: it gives exactly
// the lines a plain split of the whole stream gives.
#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "loaderproc/output_lines.h"

namespace {

// Lines of the whole stream: cut at each line feed, without carriage returns, at most the longest
// line's bytes, read as C text (up to a NUL); what follows the last line feed is no line yet.
std::vector<std::string> model_lines(const std::string& stream) {
    std::vector<std::string> lines;
    std::string line;
    for (char byte : stream) {
        if (byte == '\n') {
            lines.push_back(line.substr(0, line.find('\0')));
            line.clear();
        } else if (byte != '\r' && line.size() < longest_output_line) {
            line += byte;
        }
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    auto splitter = std::make_unique<LineSplitter>();
    std::string stream;
    std::vector<std::string> lines;
    const auto emit = [&](const char* line) { lines.emplace_back(line); };
    while (input.remaining_bytes() > 0) {
        std::string read;
        if (input.ConsumeBool()) {
            read = input.ConsumeRandomLengthString(output_read_size);
        } else {
            // A long run of one byte: lines near and beyond the longest one without a huge input.
            const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, 3 * output_read_size);
            read.assign(count, input.ConsumeBool() ? 'x' : static_cast<char>(input.ConsumeIntegral<unsigned char>()));
        }
        stream += read;
        feed(*splitter, read.data(), read.size(), emit);
    }
    FUZZ_REQUIRE(lines == model_lines(stream));
    return 0;
}
