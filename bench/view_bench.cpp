// Benchmark of the view machinery over a fake control layer (no window system), printed as ratios
// measured in this run:
// - handling the lines of a 160-item view whose structure is unchanged and applying it in place, when
//   one paragraph changed (relayout) and when one caption changed (no relayout), against handling
//   the same lines and rebuilding every control;
// - the same for applying alone, the lines already handled;
// - view lines handled per second (whole views, applied in place without a change).
//     build/linux/bench/view_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "shell/shell.h"
#include "view/renderer.h"
#include "view/view.h"
#include "view/view_lines.h"

namespace {

using Clock = std::chrono::steady_clock;

// A view of 160 items as a loader sends it: paragraphs, buttons, checks, choices and inputs.
std::vector<std::string> view_lines(int variant, bool change_paragraph) {
    std::vector<std::string> lines{"view\tDevices"};
    const char* kinds[] = {"text", "button", "check", "choice", "input", "muted", "head", "text"};
    for (int i = 0; i < max_view_items; ++i) {
        const std::string kind = kinds[i % 8];
        std::string text = "Item " + std::to_string(i) + " with a text of a usual length for a paragraph here";
        if (i == (change_paragraph ? 40 : 41)) text += variant % 2 ? " (changed)" : "";  // a paragraph or a caption
        lines.push_back("item\t" + kind + "\tid" + std::to_string(i) + "\t1\t" + (kind == "choice" ? "1" : "0") + "\t" +
                        text + "\t" + (kind == "choice" ? "MuMu 0|MuMu 1|MuMu 2" : ""));
    }
    lines.push_back("end");
    return lines;
}

void handle(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        auto copy = std::make_unique_for_overwrite<char[]>(line.size() + 1);
        std::memcpy(copy.get(), line.c_str(), line.size() + 1);
        handle_loader_line(std::move(copy));
    }
}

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

    std::printf("160-item view, lines handled and applied (fake control layer), per view:\n");
    std::printf("  rebuild                          %9.1f us\n", rebuild / 1000);
    std::printf("  in place, one paragraph changed  %9.1f us  rebuild / in place = %5.1f\n", in_place_paragraph / 1000,
                rebuild / in_place_paragraph);
    std::printf("  in place, one caption changed    %9.1f us  rebuild / in place = %5.1f\n", in_place_caption / 1000,
                rebuild / in_place_caption);
    std::printf("applying alone, the lines already handled, per view:\n");
    std::printf("  rebuild                          %9.1f us\n", apply_rebuild / 1000);
    std::printf("  in place, one paragraph changed  %9.1f us  rebuild / in place = %5.1f\n", apply_paragraph / 1000,
                apply_rebuild / apply_paragraph);
    std::printf("  in place, one caption changed    %9.1f us  rebuild / in place = %5.1f\n", apply_caption / 1000,
                apply_rebuild / apply_caption);
    std::printf("view lines handled per second: %.2f million (%zu lines a view, applied unchanged)\n",
                lines_per_second / 1e6, paragraph[0].size());
    return 0;
}
