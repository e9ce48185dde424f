// The output reader's line splitter, fed the loader's bytes in reads of any size: it gives exactly
// the lines a plain split of the whole stream gives.
#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "loaderproc/output_lines.h"
#include "output_lines_model.h"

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
    FUZZ_REQUIRE(lines == reference_split(stream));
    return 0;
}
