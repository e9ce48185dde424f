// The loader's view lines ("view", "item", "end") and the items they describe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

// Handles one line of the loader's output (UTF-8, no line end); takes ownership of the heap copy.
void handle_loader_line(std::unique_ptr<char[]> line);

// An item's text for the screen: each backslash-n pair becomes CR LF, then UTF-16.
std::u16string view_text_to_wide(std::string_view text);
