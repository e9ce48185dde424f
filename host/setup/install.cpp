#include "setup/install.h"

#include <string>

#include "common/text.h"
#include "setup/checks.h"
#include "setup/compose.h"
#include "setup/download.h"
#include "setup/setup_state.h"

void ps_quote(char16_t (&destination)[528], std::u16string_view source) {
    std::size_t at = 0;
    destination[at++] = u'\'';
    for (char16_t c : source) {
        destination[at++] = c;
        if (c == u'\'') destination[at++] = u'\'';
        if (at - 1 >= 520) break;
    }
    destination[at++] = u'\'';
    destination[at] = u'\0';
}

void download_file_path(char16_t (&path)[260], std::u16string_view data_folder, std::string_view part) {
    compose(path, {data_folder, u"\\download-", utf8_to_wide(part), u".zip"});
}

void destination_path(char16_t (&path)[260], std::u16string_view runtime_folder, std::string_view part) {
    const std::u16string_view inside = runtime_part(part).destination;
    if (inside.empty()) {
        compose(path, {runtime_folder});
    } else {
        compose(path, {runtime_folder, u"\\", inside});
    }
}

void tar_command_line(char16_t (&line)[4096], std::u16string_view tar, std::u16string_view file,
                      std::u16string_view destination) {
    compose(line, {u"\"", tar, u"\" -xf \"", file, u"\" -C \"", destination, u"\""});
}

void powershell_command_line(char16_t (&line)[4096], std::u16string_view powershell, std::u16string_view file,
                             std::u16string_view destination) {
    char16_t quoted_file[528], quoted_destination[528];
    ps_quote(quoted_file, file);
    ps_quote(quoted_destination, destination);
    compose(line, {u"\"", powershell,
                   u"\" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "
                   u"\"$ProgressPreference='SilentlyContinue'; Expand-Archive -LiteralPath ",
                   text_of(quoted_file), u" -DestinationPath ", text_of(quoted_destination), u" -Force\""});
}

namespace {

// Only 132 is retried, after pauses of 3, 6 and 9 seconds.
int download_with_retries(const SetupPlatform& platform, std::string_view part, std::string_view expected,
                          std::u16string_view file) {
    int result = download_part(platform, part, expected, file);
    for (unsigned pause = 3000; result == 132 && pause < 12000; pause += 3000) {
        platform.pause(pause);
        result = download_part(platform, part, expected, file);
    }
    return result;
}

}  // namespace

bool unpack_part(const SetupPlatform& platform, std::u16string_view file, std::u16string_view destination) {
    const std::u16string system = platform.files.system_directory();
    char16_t tool[260];
    char16_t line[4096];
    compose(tool, {system, u"\\tar.exe"});
    tar_command_line(line, text_of(tool), file, destination);
    if (platform.tools.run_tool(text_of(tool), line, tool_limit_ms) == 0) return true;
    compose(tool, {system, u"\\WindowsPowerShell\\v1.0\\powershell.exe"});
    powershell_command_line(line, text_of(tool), file, destination);
    return platform.tools.run_tool(text_of(tool), line, tool_limit_ms) == 0;
}

int install_worker(const SetupPlatform& platform, std::u16string_view data_folder,
                   std::u16string_view runtime_folder, std::string_view part) {
    const edition::RuntimePart& row = runtime_part(part);
    char16_t file[260], destination[260];
    download_file_path(file, data_folder, row.name);
    destination_path(destination, runtime_folder, row.name);

    const int result = download_with_retries(platform, row.name, row.sha256, text_of(file));
    if (result != 0) {
        platform.files.delete_file(text_of(file));
        set_setup_error_code(result);
    } else {
        set_setup_status(row.unpacking_text);
        platform.post_changed();
        platform.files.create_folders(text_of(destination));
        const bool unpacked = unpack_part(platform, text_of(file), text_of(destination));
        platform.files.delete_file(text_of(file));
        if (unpacked) {
            char16_t marker[260];
            marker_path(marker, runtime_folder, row);
            platform.files.create_hidden_empty_file(text_of(marker));
            set_setup_error("");
        } else {
            set_setup_error_code(134);
        }
    }
    set_setup_status("");
    install_busy = false;
    platform.post_changed();
    return 0;
}
