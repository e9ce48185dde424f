/*
 * Walks the UTF-8 text once, gathering one argument at a time and storing it at an unquoted space
 * or tab, or at the end.
 */
#include "platform/posix/command_line.h"

#include "common/text.h"

namespace platform {

std::vector<std::string> split_command_line(std::u16string_view line) {
    const std::string text = wide_to_utf8(line);
    std::vector<std::string> arguments;
    std::string current;
    bool in_argument = false, quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            std::size_t run = 0;
            while (i + run < text.size() && text[i + run] == '\\') ++run;
            const bool before_quote = i + run < text.size() && text[i + run] == '"';
            // Three backslashes and a quote give one backslash and a literal quote; after two, the
            // quote is left for the next round, which toggles quoting.
            current.append(before_quote ? run / 2 : run, '\\');
            i += run - 1;
            if (before_quote && run % 2 == 1) {
                current += '"';
                ++i;
            }
            in_argument = true;
        } else if (c == '"') {
            quoted = !quoted;
            // Set even when nothing is gathered, so that "" yields an empty argument.
            in_argument = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (in_argument) arguments.push_back(current);
            current.clear();
            in_argument = false;
        } else {
            current += c;
            in_argument = true;
        }
    }
    if (in_argument) arguments.push_back(current);
    return arguments;
}

}  // namespace platform
