/*
 * Builds command lines as text in fixed buffers, both for a program with arguments and for the
 * tools that unpack an archive; no process is started here. For an unpack request, unpack_command
 * composes the tool's full path from the system folder, lets the matching builder write the line
 * around that path, and returns both as strings that outlive its local buffers.
 */
#include "platform/windows_command_line.h"

#include "common/compose.h"
#include "common/text.h"

namespace platform {

std::size_t format_command_line(char16_t (&buffer)[command_line_capacity], std::u16string_view program,
                                std::span<const std::u16string> arguments) {
    std::u16string line;
    line += u'"';
    line += program;
    line += u'"';
    for (const std::u16string& argument : arguments) {
        // For example, the argument a b is written as "a b", while ab stays bare.
        const bool quoted = argument.find_first_of(u" \t") != std::u16string::npos;
        line += u' ';
        if (quoted) line += u'"';
        line += argument;
        if (quoted) line += u'"';
    }
    return copy_cut(buffer, line);
}

// Inside single quotes PowerShell treats only the quote itself as special, so it's becomes 'it''s'
// and a dollar sign stays plain text.
void ps_quote(char16_t (&destination)[528], std::u16string_view source) {
    std::size_t at = 0;
    destination[at++] = u'\'';
    for (char16_t c : source) {
        destination[at++] = c;
        if (c == u'\'') destination[at++] = u'\'';
        // Tested after the doubling, so a pair of quotes is never split. If a quote arrives at
        // index 520, its pair fills 520 and 521, the closing quote goes to 522 and the terminator
        // to 523, within the 528 units.
        if (at - 1 >= 520) break;
    }
    destination[at++] = u'\'';
    destination[at] = u'\0';
}

void tar_command_line(char16_t (&line)[tool_line_capacity], std::u16string_view tar, std::u16string_view file,
                      std::u16string_view destination) {
    // With -C tar changes into the destination before it extracts, so that folder must already
    // exist; install_worker creates it first.
    compose(line, {u"\"", tar, u"\" -xf \"", file, u"\" -C \"", destination, u"\""});
}

void powershell_command_line(char16_t (&line)[tool_line_capacity], std::u16string_view powershell,
                             std::u16string_view file, std::u16string_view destination) {
    char16_t quoted_file[528], quoted_destination[528];
    ps_quote(quoted_file, file);
    ps_quote(quoted_destination, destination);
    // The double quotes make the whole script one argument, and the paths inside it are
    // single-quoted. -LiteralPath keeps brackets in the archive's path from acting as wildcards,
    // and -Force lets existing files be overwritten.
    compose(line, {u"\"", powershell,
                   u"\" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "
                   u"\"$ProgressPreference='SilentlyContinue'; Expand-Archive -LiteralPath ",
                   text_of(quoted_file), u" -DestinationPath ", text_of(quoted_destination), u" -Force\""});
}

ToolCommand unpack_command(const UnpackRequest& request, std::u16string_view system_folder) {
    char16_t tool[path_capacity];
    char16_t line[tool_line_capacity];
    if (request.tool == Unpacker::tar) {
        compose(tool, {system_folder, u"\\tar.exe"});
        tar_command_line(line, text_of(tool), request.archive, request.destination);
    } else {
        compose(tool, {system_folder, u"\\WindowsPowerShell\\v1.0\\powershell.exe"});
        powershell_command_line(line, text_of(tool), request.archive, request.destination);
    }
    return {std::u16string(text_of(tool)), std::u16string(text_of(line))};
}

}  // namespace platform
