/*
 * Holds the texts and the busy flag shared between threads; each text access takes the lock for
 * one whole copy.
 */
#include "setup/setup_state.h"

#include <cstdio>
#include <mutex>

#include "common/text.h"

std::atomic<bool> install_busy{false};

namespace {

std::mutex setup_lock;  // guards the two texts and nothing else
SetupTexts texts{};

}  // namespace

void set_setup_status(std::string_view text) {
    std::lock_guard hold(setup_lock);
    copy_cut(texts.status, text);
}

void set_setup_error(std::string_view text) {
    std::lock_guard hold(setup_lock);
    copy_cut(texts.error, text);
}

void set_setup_error_code(ResultCode code) {
    // Ample for the longest case, "Error -2147483648", at 17 characters.
    char text[64];
    std::snprintf(text, sizeof text, "Error %d", static_cast<int>(code));
    set_setup_error(text);
}

SetupTexts read_setup_texts() {
    // The returned copy is made before the lock is released.
    std::lock_guard hold(setup_lock);
    return texts;
}
