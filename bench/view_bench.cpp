// Benchmark of the view machinery over a fake control layer (no window system), printed as ratios
// measured in this run:
// - handling the lines of a 160-item view whose structure is unchanged and applying it in place, when
//   one paragraph changed (relayout) and when one caption changed (no relayout), against handling
//   the same lines and rebuilding every control;
// - the same for applying alone, the lines already handled;
// - view lines handled per second (whole views, applied in place without a change).
// Creating a fake control costs almost nothing, while a relayout measures every paragraph and places
// every control in both cases, so the paragraph ratio here stays small; bench/view_wine.py measures
// the same view on the real controls, where creation has its real cost.
//     build/linux/bench/view_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "sample_view.h"
#include "state/shell_state.h"
#include "view/renderer.h"
#include "view/view.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best time of a round of `views` applications, in nanoseconds per view.
template <class Round>
double best_per_view(int views, Round round) {
    double best = 1e300;
    for (int repeat = 0; repeat < 7; ++repeat) {
        const auto start = Clock::now();
        round();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / views;
        best = std::min(best, ns);
    }
    return best;
}

void fresh_window() {
    reset_fake();
    fake.log_effects = false;
    shell.host_mode = HostMode::loader;
}

}  // namespace

int main() {
    constexpr int views = 200;
    const std::vector<std::string> paragraph[2] = {view_lines(0, true), view_lines(1, true)};
    const std::vector<std::string> caption[2] = {view_lines(0, false), view_lines(1, false)};

    fresh_window();
    handle(paragraph[0]);
    const double in_place_paragraph = best_per_view(views, [&] {
        for (int v = 0; v < views; ++v) handle(paragraph[(v + 1) % 2]);
    });
    const double in_place_caption = best_per_view(views, [&] {
        for (int v = 0; v < views; ++v) handle(caption[(v + 1) % 2]);
    });
    const double rebuild = best_per_view(views, [&] {
        fresh_window();  // the fake keeps every control it made: start each round afresh
        for (int v = 0; v < views; ++v) {
            current_view.items[0].kind[0] = '-';  // another structure: the same view is rebuilt
            handle(paragraph[v % 2]);
        }
    });
    // Applying alone: the pending view is set up outside the timed part.
    ViewList pending[2][2];
    for (int kind = 0; kind < 2; ++kind) {
        for (int v = 0; v < 2; ++v) {
            handle(kind == 0 ? paragraph[v] : caption[v]);
            pending[kind][v] = pending_view;
        }
    }
    const auto apply_alone = [&](int kind, bool rebuild_each) {
        double total = 0;
        for (int v = 0; v < views; ++v) {
            pending_view = pending[kind][(v + 1) % 2];
            if (rebuild_each) current_view.items[0].kind[0] = '-';
            const auto start = Clock::now();
            apply_pending_view();
            total += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        }
        return total / views;
    };
    fresh_window();
    handle(paragraph[0]);
    double apply_paragraph = 1e300, apply_caption = 1e300, apply_rebuild = 1e300;
    for (int repeat = 0; repeat < 7; ++repeat) {
        apply_paragraph = std::min(apply_paragraph, apply_alone(0, false));
        apply_caption = std::min(apply_caption, apply_alone(1, false));
    }
    for (int repeat = 0; repeat < 7; ++repeat) {
        fresh_window();
        handle(paragraph[0]);
        apply_rebuild = std::min(apply_rebuild, apply_alone(0, true));
    }

    fresh_window();
    handle(paragraph[0]);
    const double unchanged = best_per_view(views, [&] {
        for (int v = 0; v < views; ++v) handle(paragraph[0]);
    });
    const double lines_per_second = 1e9 * static_cast<double>(paragraph[0].size()) / unchanged;

    // One block of figures: a rebuild's time, then each in-place update's time and its ratio to the rebuild.
    const auto print_block = [](const char* title, double rebuilt, double paragraph_changed, double caption_changed) {
        std::printf("%s, per view:\n", title);
        std::printf("  rebuild                          %9.1f us\n", rebuilt / 1000);
        std::printf("  in place, one paragraph changed  %9.1f us  rebuild / in place = %5.1f\n",
                    paragraph_changed / 1000, rebuilt / paragraph_changed);
        std::printf("  in place, one caption changed    %9.1f us  rebuild / in place = %5.1f\n", caption_changed / 1000,
                    rebuilt / caption_changed);
    };
    print_block("160-item view, lines handled and applied (fake control layer)", rebuild, in_place_paragraph,
                in_place_caption);
    print_block("applying alone, the lines already handled", apply_rebuild, apply_paragraph, apply_caption);
    std::printf("view lines handled per second: %.2f million (%zu lines a view, applied unchanged)\n",
                lines_per_second / 1e6, paragraph[0].size());
    return 0;
}
