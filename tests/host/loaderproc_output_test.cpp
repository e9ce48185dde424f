/*
 * Covers two parts of the loader handling: cutting the loader's output into lines, and choosing
 * the next step from its exit status. A fixed table pins the line rules one by one, then random
 * streams are put through the same splitter and compared with the plain rules of reference_split.
 * The splitter keeps the unfinished line between reads, so the order of the reads matters and its
 * length is reset between unrelated streams.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "loaderproc/exit_decision.h"
#include "loaderproc/output_lines.h"
#include "output_lines_model.h"

namespace {

// Splits `reads` one after the other, as the output reader does; returns the posted lines.
std::vector<std::string> split(const std::vector<std::string>& reads) {
    // One splitter serves all the reads, so a line begun in one read is finished by a later one.
    auto splitter = std::make_unique<LineSplitter>();
    std::vector<std::string> lines;
    for (const auto& read : reads) feed(*splitter, read.data(), read.size(), [&](const char* line) { lines.emplace_back(line); });
    return lines;
}

using Lines = std::vector<std::string>;

TEST(OutputLines, Cases) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        Lines lines;
    };
    const std::string long_line(20000, 'x');
    // The limit is 16383 bytes a line. What exceeds it is dropped up to the next line feed, so the
    // 20000-byte line yields one line, not two. The NUL row gives its size of 6, since the literal
    // would otherwise end at the NUL and lose its line feed.
    const Case cases[] = {
        {"CR LF line ends", {"a\r\nb\n"}, {"a", "b"}},
        {"a CR inside a line is dropped", {"a\rb\n"}, {"ab"}},
        {"CRs anywhere", {"\r\r\ra\r\r\n\r\n"}, {"a", ""}},
        {"two line feeds post two empty lines", {"\n\n"}, {"", ""}},
        {"a line in pieces is posted once", {"vi", "ew\tT", "itle", "\n"}, {"view\tTitle"}},
        {"many lines in one read", {"view\nitem\nend\n"}, {"view", "item", "end"}},
        {"unterminated last line is not posted", {"view\nend"}, {"view"}},
        {"nothing at all", {}, {}},
        {"long line cut, the next arrives whole", {long_line + "\nnext\n"}, {long_line.substr(0, 16383), "next"}},
        {"exactly the longest line", {std::string(16383, 'y') + "\n"}, {std::string(16383, 'y')}},
        {"cut line spread over reads", {std::string(10000, 'z'), std::string(10000, 'z'), "\n"}, {std::string(16383, 'z')}},
        {"a NUL ends the posted text", {std::string("ab\0cd\n", 6)}, {"ab"}},
        {"invalid UTF-8 passes as it is", {"\xFF\xC3\n"}, {"\xFF\xC3"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.reads), c.lines) << c.name;
}

// Random streams, cut into random reads, against the plain form: a few million inputs, bounded in
// time so that a slow machine (or the run under Wine) still finishes quickly.
TEST(OutputLines, FuzzedAgainstThePlainRules) {
    // The fixed seed repeats the same streams on every run, so the input number in a failure
    // message can be found again.
    std::mt19937_64 random(20261216);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    const char alphabet[] = {'\n', '\r', '\0', 'a', '\t', '\x80', '\xFF'};
    auto splitter = std::make_unique<LineSplitter>();
    std::string stream;
    long inputs = 0;
    for (; inputs < 2'000'000; ++inputs) {
        // The clock is read only once in 4096 inputs, which keeps the check cheap beside the short
        // streams.
        if (inputs % 4096 == 0 && std::chrono::steady_clock::now() > deadline) break;
        // Mostly short streams; now and then one with lines far beyond the cut.
        const std::size_t size = inputs % 1000 == 0 ? random() % 40000 : random() % 48;
        const bool sparse = random() % 2 == 0;  // few line feeds: long lines
        stream.resize(size);
        for (auto& byte : stream) {
            const auto pick = random();
            // The low six bits of pick choose the branch, so the byte is taken from the bits above
            // them and does not depend on that choice.
            byte = sparse && pick % 64 != 0 ? static_cast<char>(pick >> 8) : alphabet[pick % sizeof alphabet];
            if (sparse && byte == '\n') byte = 'n';
        }
        // A stream may end inside a line; without the reset its tail would begin the first line of
        // the next stream.
        splitter->length = 0;
        Lines lines;
        for (std::size_t at = 0; at < size;) {
            // Reads have 1 to output_read_size bytes, capped by what is left, so cuts fall
            // anywhere, even between a CR and its LF.
            const std::size_t read = std::min<std::size_t>(size - at, 1 + random() % output_read_size);
            feed(*splitter, stream.data() + at, read, [&](const char* line) { lines.emplace_back(line); });
            at += read;
        }
        ASSERT_EQ(lines, reference_split(stream)) << "input " << inputs;
        // Also holds for the unfinished line that the stream leaves behind.
        ASSERT_LE(splitter->length, longest_output_line);
    }
    // Fails a run that the deadline ended after too few inputs.
    EXPECT_GT(inputs, 100'000);
    RecordProperty("inputs", static_cast<int>(inputs));
}

TEST(LoaderExit, Decision) {
    struct Case {
        bool closing;
        std::uint32_t status;
        LoaderExitStep step;
    };
    // Closing wins over the status, even over 75. 75 + 256 has 75 as its low byte, so that row
    // fails if the status is ever narrowed to eight bits.
    const Case cases[] = {
        {false, 75, LoaderExitStep::restart},
        {false, 0, LoaderExitStep::show_setup_error},
        {false, 1, LoaderExitStep::show_setup_error},
        {false, 259, LoaderExitStep::show_setup_error},  // closed its output but still running
        {false, 0xC0000005u, LoaderExitStep::show_setup_error},
        {false, 75 + 256, LoaderExitStep::show_setup_error},
        {true, 75, LoaderExitStep::end_host},
        {true, 0, LoaderExitStep::end_host},
        {true, 1, LoaderExitStep::end_host},
    };
    for (const auto& c : cases) EXPECT_EQ(loader_exit_step(c.closing, c.status), c.step) << c.closing << " " << c.status;
}

}  // namespace
