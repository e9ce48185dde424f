// Benchmark of the view machinery on the real Win32 main window and controls (under Wine in a virtual
// display; bench/view_wine.py runs it), printed as ratios measured in this run, with the same 160-item
// view as the benchmark over the fake control layer:
// - handling the lines of the view and applying it in place, when one paragraph changed (relayout)
//   and when one caption changed (no relayout), against handling the same lines and rebuilding every
//   control;
// - the same for applying alone, the lines already handled;
// - view lines handled per second (whole views, applied in place without a change);
// - where the time of a relayout and of a rebuild goes.
// The lines go to `handle_loader_line` directly, not posted, so the figures are the renderer's. After
// each view the thread's messages are pumped until none is left: the messages the changes queued and
// the painting of the window and its controls are part of each figure. The X server's own drawing,
// in another process, is not, except where Wine waits for it.
//     tools/wine_run build/windows/wineprefix build/windows/view_bench_win32.exe   (with a display)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/edition.h"
#include "common/text.h"
#include "platform/shell_os.h"
#include "platform/window.h"
#include "loader_window.h"
#include "sample_view.h"
#include "state/shell_state.h"
#include "view/layout.h"
#include "view/placement.h"
#include "view/renderer.h"
#include "view/view.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rounds = 5;           // the best round counts
constexpr int views = 10;           // views a round, updates in place
constexpr int rebuilt_views = 4;    // views a round, rebuilds (each costs about as much as 5 to 100 updates)

double nanoseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Best time of a round of `count` views, in nanoseconds per view; `step(v)` does view v and returns
// the time to count (`step` may leave preparation out of it).
template <class Step>
double best_per_view(int count, Step step) {
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        double total = 0;
        for (int v = 0; v < count; ++v) total += step(v);
        best = std::min(best, total / count);
    }
    return best;
}

template <class Work>
double timed(Work work) {
    const auto start = Clock::now();
    work();
    return nanoseconds_since(start);
}

void force_rebuild() { current_view.items[0].kind[0] = '-'; }  // another structure: the same view is rebuilt

// Measures every paragraph once, as one layout does.
void measure_paragraphs() {
    for (int i = 0; i < current_view.count; ++i) {
        const ViewItem& item = current_view.items[i];
        if (!is_text_kind(item.type) || item.text[0] == '\0') continue;
        platform::measure_text(shell.main_window, item.type == ItemKind::head ? shell.heading_font : shell.body_font,
                               view_text_to_wide(text_of(item.text)), row_metrics.column_width);
    }
}

// Moves every drop-down list to where it is, as a layout does.
void move_drop_downs() {
    for (int i = 0; i < current_view.count; ++i) {
        const HWND control = reinterpret_cast<HWND>(current_view.items[i].control);
        if (current_view.items[i].type != ItemKind::choice || !control) continue;
        RECT rect;
        GetWindowRect(control, &rect);
        MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
        platform::move_drop_down(current_view.items[i].control, rect.left, rect.top, rect.right - rect.left,
                                 row_metrics.choice.list_height);
    }
}

void row(const char* name, double ns, double baseline) {
    std::printf("  %-32s %9.1f us", name, ns / 1000);
    if (baseline > 0) std::printf("  rebuild / in place = %5.1f", baseline / ns);
    std::printf("\n");
}

void part(const char* name, double ns) { std::printf("  %-60s %9.1f us\n", name, ns / 1000); }

}  // namespace

int main() {
    open_loader_window();
    pump();
    const std::vector<std::string> paragraph[2] = {view_lines(0, true), view_lines(1, true)};
    const std::vector<std::string> caption[2] = {view_lines(0, false), view_lines(1, false)};
    const auto handle_and_pump = [](const std::vector<std::string>& lines) {
        return timed([&] {
            handle(lines);
            pump();
        });
    };

    handle_and_pump(paragraph[0]);
    const double in_place_paragraph = best_per_view(views, [&](int v) { return handle_and_pump(paragraph[(v + 1) % 2]); });
    const double in_place_caption = best_per_view(views, [&](int v) { return handle_and_pump(caption[(v + 1) % 2]); });
    const double rebuild = best_per_view(rebuilt_views, [&](int v) {
        force_rebuild();
        return handle_and_pump(paragraph[v % 2]);
    });

    // Applying alone: the pending view is set up outside the timed part.
    ViewList pending[2][2];
    for (int kind = 0; kind < 2; ++kind) {
        for (int v = 0; v < 2; ++v) {
            handle_and_pump(kind == 0 ? paragraph[v] : caption[v]);
            pending[kind][v] = pending_view;
        }
    }
    const auto apply_and_pump = [] {
        return timed([] {
            apply_pending_view();
            pump();
        });
    };
    const auto apply_alone = [&](int kind, bool rebuild_each) {
        return best_per_view(rebuild_each ? rebuilt_views : views, [&, kind, rebuild_each](int v) {
            pending_view = pending[kind][(v + 1) % 2];
            if (rebuild_each) force_rebuild();
            return apply_and_pump();
        });
    };
    handle_and_pump(paragraph[0]);
    const double apply_paragraph = apply_alone(0, false);
    const double apply_caption = apply_alone(1, false);
    const double apply_rebuild = apply_alone(0, true);

    handle_and_pump(paragraph[0]);
    const double unchanged = best_per_view(views, [&](int) { return handle_and_pump(paragraph[0]); });
    const double lines_per_second = 1e9 * static_cast<double>(paragraph[0].size()) / unchanged;

    // Where the time goes, on the view on screen (every rectangle already in place).
    const double measuring = best_per_view(views, [](int) { return timed(measure_paragraphs); });
    const double one_layout = best_per_view(views, [](int) { return timed([] { layout_view(scroll.position); }); });
    const double drop_downs = best_per_view(views, [](int) { return timed(move_drop_downs); });
    const double fitting = best_per_view(views, [](int) { return timed(fit_window); });
    const double repaint = best_per_view(views, [](int) {
        fit_window();
        pump();
        scroll_to(scroll.position);  // invalidates the whole client area, as fitting does
        return timed(pump);
    });
    pending_view = pending[0][0];
    const double destroying = best_per_view(rebuilt_views, [](int) {
        force_rebuild();
        apply_pending_view();
        pump();
        return timed(destroy_view_controls);
    });
    const double building = best_per_view(rebuilt_views, [](int) {
        destroy_view_controls();
        pump();
        return timed(apply_pending_view);  // from an empty view: create every control, then fit
    });
    int controls = 0, paragraphs = 0;
    for (int i = 0; i < current_view.count; ++i) {
        controls += (current_view.items[i].label != nullptr) + (current_view.items[i].control != nullptr);
        paragraphs += is_text_kind(current_view.items[i].type);
    }

    std::printf("160-item view, lines handled and applied, messages and painting pumped, per view:\n");
    row("rebuild", rebuild, 0);
    row("in place, one paragraph changed", in_place_paragraph, rebuild);
    row("in place, one caption changed", in_place_caption, rebuild);
    std::printf("applying alone, the lines already handled, per view:\n");
    row("rebuild", apply_rebuild, 0);
    row("in place, one paragraph changed", apply_paragraph, apply_rebuild);
    row("in place, one caption changed", apply_caption, apply_rebuild);
    std::printf("view lines handled per second: %.2f million (%zu lines a view, applied unchanged)\n",
                lines_per_second / 1e6, paragraph[0].size());
    std::printf("where the time goes (%d controls, %d paragraphs):\n", controls, paragraphs);
    part("measuring every paragraph once", measuring);
    part("one layout (measuring, and moving every control in place)", one_layout);
    part("  of which moving every control to where it is already", one_layout - measuring);
    part("    of which moving the drop-down lists", drop_downs);
    part("fitting the window (two layouts, resize, scroll bar)", fitting);
    part("repainting the whole client area (pumped)", repaint);
    part("destroying every control", destroying);
    part("creating every control and fitting, from an empty view", building);
    part("  of which creating every control (less fitting)", building - fitting);
    std::printf("measured on the real Win32 controls (under Wine when run by bench/view_wine.py), best of %d "
                "rounds\n",
                rounds);
    return 0;
}
