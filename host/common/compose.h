// Paths and command lines are formed into fixed UTF-16 buffers from pieces; a longer result is cut.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/text.h"

template <std::size_t N>
void compose(char16_t (&out)[N], std::initializer_list<std::u16string_view> pieces) {
    std::u16string text;
    for (std::u16string_view piece : pieces) text += piece;
    copy_cut(out, text);
}
