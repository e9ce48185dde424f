// Numbers in view fields: leading blanks and one sign allowed, reading stops at the first non-digit,
// no digits give 0. Values beyond the 32-bit range stop at its ends.
#pragma once

#include <cstdint>
#include <string_view>

std::int32_t read_decimal(std::string_view text);
