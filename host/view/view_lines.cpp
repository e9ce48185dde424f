/*
 * Turns the loader's TAB-separated lines into view state. "view" empties the pending list and sets
 * the title, each "item" appends to the list, and "end" applies it, so a half-received view does
 * not reach the controls. Other lines are ignored.
 */
#include "view/view_lines.h"

#include "common/edition.h"
#include "common/text.h"
#include "loaderproc/line_handoff.h"
#include "state/shell_state.h"
#include "view/decimal.h"
#include "view/renderer.h"
#include "view/view.h"

namespace {

constexpr int max_fields = 8;

// Splits the line in place at TABs into at most eight fields; a TAB that ends the eighth field ends
// the line. Returns the number of fields.
int split_fields(char* line, const char* (&fields)[max_fields]) {
    int count = 1;
    fields[0] = line;
    for (char* c = line; *c != '\0'; ++c) {
        if (*c != '\t') continue;
        *c = '\0';
        if (count == max_fields) break;
        // Fields point into the line itself, so they last only as long as its buffer. Two TABs in
        // a row give an empty field, which keeps later fields at their index.
        fields[count++] = c + 1;
    }
    return count;
}

}  // namespace

void handle_loader_line(std::unique_ptr<char[]> line) {
    const char* field[max_fields] = {};
    const int count = split_fields(line.get(), field);
    const std::string_view first = field[0];
    if (first == "view") {
        pending_view.count = 0;
        const std::string_view title = count > 1 ? std::string_view(field[1]) : edition::product_name;
        copy_cut(view_title, std::u16string_view(utf8_to_wide(title)));
    } else if (first == "item" && count >= 6) {
        // Six fields are the word itself, kind, id, enabled, value and text; the seventh, options,
        // may be absent.
        store_item(field[1], field[2], read_decimal(field[3]), field[4], field[5], count >= 7 ? field[6] : "");
    } else if (first == "end" && shell.host_mode == HostMode::loader) {
        apply_pending_view();
    }
}

bool handle_waiting_lines(LineHandoff& lines, std::chrono::steady_clock::duration budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (OutputLine line; lines.take(line);) {
        handle_loader_line(std::move(line));
        // Checked after handling, so even a zero budget makes progress.
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
}
