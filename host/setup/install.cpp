/*
 * Takes one runtime part from download to install marker. install_worker downloads the zip with
 * retries, creates the destination, unpacks, deletes the zip and writes the marker, in that order.
 * Its outcome goes into the shared setup state, not into the return value, which is 0 in every
 * case. Success and failure meet in the same closing steps, which empty the status, release the
 * busy flag and post the change.
 */
#include "setup/install.h"

#include <string>

#include "common/compose.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "setup/checks.h"
#include "setup/download.h"
#include "setup/setup_state.h"

void download_file_path(char16_t (&path)[path_capacity], std::u16string_view data_folder, std::string_view part) {
    compose(path, {data_folder, u"\\download-", utf8_to_wide(part), u".zip"});
}

void destination_path(char16_t (&path)[path_capacity], std::u16string_view runtime_folder, std::string_view part) {
    const std::u16string_view inside = runtime_part(part).destination;
    // An empty entry in the part table stands for the runtime folder itself; composing it like the
    // others would leave a trailing backslash.
    if (inside.empty()) {
        compose(path, {runtime_folder});
    } else {
        compose(path, {runtime_folder, u"\\", inside});
    }
}

namespace {

// Only an unfetchable part is retried, after pauses of 3, 6 and 9 seconds.
ResultCode download_with_retries(const SetupPlatform& platform, std::string_view part, std::string_view expected,
                                 std::u16string_view file) {
    ResultCode result = download_part(platform, part, expected, file);
    // The pause is also the counter: it runs through 3000, 6000 and 9000 and stops at 12000, so
    // download_part is called at most four times. Any result other than unfetchable, good or bad,
    // ends the loop at once.
    for (unsigned pause = 3000; result == result_unfetchable && pause < 12000; pause += 3000) {
        platform.pause(pause);
        result = download_part(platform, part, expected, file);
    }
    return result;
}

}  // namespace

bool unpack_part(const SetupPlatform& platform, std::u16string_view file, std::u16string_view destination) {
    for (platform::Unpacker tool : {platform::Unpacker::tar, platform::Unpacker::zip_fallback}) {
        const platform::UnpackRequest request{tool, std::u16string(file), std::u16string(destination)};
        // Any exit code but 0 moves on to the next tool, which unpacks over whatever the first one
        // left. Each has its own time limit, so both together may take 30 minutes.
        if (platform.tools.unpack(request, tool_limit_ms) == 0) return true;
    }
    return false;
}

int install_worker(const SetupPlatform& platform, std::u16string_view data_folder,
                   std::u16string_view runtime_folder, std::string_view part) {
    // From here on the row's name is used instead of the argument, so the file, the destination
    // and the marker all belong to the same part even for an unknown name.
    const edition::RuntimePart& row = runtime_part(part);
    char16_t file[path_capacity], destination[path_capacity];
    download_file_path(file, data_folder, row.name);
    destination_path(destination, runtime_folder, row.name);

    const ResultCode result = download_with_retries(platform, row.name, row.sha256, text_of(file));
    if (result != result_ok) {
        platform.files.delete_file(text_of(file));
        set_setup_error_code(result);
    } else {
        set_setup_status(row.unpacking_text);
        platform.post_changed();
        platform.files.create_folders(text_of(destination));
        const bool unpacked = unpack_part(platform, text_of(file), text_of(destination));
        // The zip goes whether or not it could be unpacked, so a new attempt starts with a new
        // download.
        platform.files.delete_file(text_of(file));
        if (unpacked) {
            char16_t marker[path_capacity];
            marker_path(marker, runtime_folder, row);
            // Created only after a complete unpacking, because python_installed and libs_installed
            // take it as the proof of one. If the worker is interrupted earlier, the part still
            // counts as missing.
            platform.files.create_hidden_empty_file(text_of(marker));
            set_setup_error("");
        } else {
            set_setup_error_code(result_cannot_store);
        }
    }
    set_setup_status("");
    // The flag is cleared after the worker's last write to the status and error, since a new
    // install could otherwise start while this one is still changing them. The post comes last, so
    // its receiver sees the final state.
    install_busy = false;
    platform.post_changed();
    return 0;
}
