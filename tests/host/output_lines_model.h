// The output reader's line rules written plainly over a whole stream, for the tests to compare the
// splitter with: cut at each line feed, without carriage returns, at most the longest line's bytes,
// read as C text (up to a NUL); what follows the last line feed is no line yet.
#pragma once

#include <string>
#include <vector>

#include "loaderproc/output_lines.h"

inline std::vector<std::string> reference_split(const std::string& stream) {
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
