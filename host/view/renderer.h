// Turns the pending view into controls of the main window and keeps them in step with later views.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/window.h"

// Updates the controls in place when the structure (kinds and ids) is unchanged, else rebuilds them.
void apply_pending_view();
void destroy_view_controls();
constexpr std::size_t choice_options_capacity = 1024;
void fill_choice(platform::Window drop_down, std::string_view options);
// The entry a choice's value selects: its index among the options fill_choice adds, or -1 (nothing
// selected) when it is not one of them.
int choice_selection(std::string_view options, std::string_view value);

// Text colour of a static control: by the kind of the item it labels.
platform::Colour static_text_colour(platform::Window control);
