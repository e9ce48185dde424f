// The 160-item view the view benchmarks send, and handing its lines to the host as the output
// reader does (each line in a buffer of its own).
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "view/view.h"
#include "view/view_lines.h"

// A view of 160 items as a loader sends it: paragraphs, buttons, checks, choices and inputs. The odd
// variant changes one paragraph (item 40) or one button caption (item 41).
inline std::vector<std::string> view_lines(int variant, bool change_paragraph) {
    std::vector<std::string> lines{"view\tDevices"};
    const char* kinds[] = {"text", "button", "check", "choice", "input", "muted", "head", "text"};
    for (int i = 0; i < max_view_items; ++i) {
        const std::string kind = kinds[i % 8];
        std::string text = "Item " + std::to_string(i) + " with a text of a usual length for a paragraph here";
        if (i == (change_paragraph ? 40 : 41)) text += variant % 2 ? " (changed)" : "";
        lines.push_back("item\t" + kind + "\tid" + std::to_string(i) + "\t1\t" + (kind == "choice" ? "1" : "0") + "\t" +
                        text + "\t" + (kind == "choice" ? "MuMu 0|MuMu 1|MuMu 2" : ""));
    }
    lines.push_back("end");
    return lines;
}

inline void handle(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        auto copy = std::make_unique_for_overwrite<char[]>(line.size() + 1);
        std::memcpy(copy.get(), line.c_str(), line.size() + 1);
        handle_loader_line(std::move(copy));
    }
}
