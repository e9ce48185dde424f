#include "shell/shell.h"

#include <string>

#include "common/edition.h"
#include "common/text.h"
#include "loaderproc/launch.h"
#include "platform/files.h"
#include "platform/shell_os.h"
#include "setup/setup.h"
#include "shell/mode.h"
#include "state/shell_state.h"
#include "view/view.h"

namespace {

// The data folder from the edition's format (one %ls) and the local application-data folder.
std::u16string data_folder_for(const std::u16string& local) {
    std::u16string folder(edition::data_folder_format);
    const std::size_t slot = folder.find(u"%ls");
    if (slot != std::u16string::npos) folder.replace(slot, 3, local);
    return folder;
}

// Both folders must fit their buffers whole: a cut path would name another folder.
bool form_folders(const std::u16string& local) {
    const std::u16string data = data_folder_for(local);
    const std::u16string runtime = data + u"\\runtime";
    if (runtime.size() >= std::size(shell.runtime_folder)) return false;
    copy_cut(shell.data_folder, std::u16string_view(data));
    copy_cut(shell.runtime_folder, std::u16string_view(runtime));
    return true;
}

}  // namespace

void open_main_window() {
    shell.body_font = platform::create_message_font(15, 0);
    shell.heading_font = platform::create_message_font(17, 600);
    shell.background_brush = platform::create_solid_brush(255, 255, 255);
    shell.instance = platform::own_instance();
    shell.main_window = platform::create_main_window(shell.instance, std::u16string(edition::class_name),
                                                     std::u16string(edition::window_title), shell.background_brush,
                                                     main_window_width, main_window_height);
    copy_cut(view_title, edition::window_title);
}

int host_main() {
    platform::InstanceClaim claim = platform::claim_single_instance(std::u16string(edition::mutex_name),
                                                                    std::u16string(edition::class_name));
    shell.single_instance = claim.held.release();  // the system releases it when the process ends
    if (claim.another_holds) return 0;  // the running instance comes forward instead
    platform::init_common_controls();
    std::u16string local;
    if (!platform::local_app_data(local) || !form_folders(local)) return 1;
    platform::platform_files().create_folders(text_of(shell.data_folder));
    // Closed as host_main returns, which ends every process still in the job.
    const platform::OwnedHandle job = platform::create_kill_on_close_job();
    shell.host_job = job.get();
    open_main_window();
    if (!shell.main_window) {
        // Without a window the loop would wait forever, unseen, holding the single-instance mutex
        // that makes every later start give way to it.
        return 1;
    }
    // The start decision: the loader when both runtime parts are there, else the setup page.
    if (python_installed() && libs_installed()) {
        start_loader();
    } else {
        build_setup_page();
    }
    platform::show_window(shell.main_window);
    platform::update_window(shell.main_window);
    platform::run_message_loop(shell.main_window);
    // A reader still waiting to hand lines over leaves, and posts nothing to the window that is gone.
    if (loader_child.output_lines) loader_child.output_lines->close();
    // A loader still running ends with the job, while its reader thread may still use its handles:
    // the system closes them when the process ends.
    loader_child.output_reader.release();
    loader_child.process.release();
    return 0;
}
