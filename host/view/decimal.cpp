/*
 * Parses a decimal prefix into 32 bits, saturating instead of overflowing.
 */
#include "view/decimal.h"

std::int32_t read_decimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX) {
            // Clamping on each digit keeps the 64-bit value from overflowing on long input.
            // "-9999999999" is held at 2147483648 and negated to exactly INT32_MIN; without the
            // sign it ends as INT32_MAX.
            value = std::int64_t{INT32_MAX} + 1;  // enough to saturate either way
        }
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    return static_cast<std::int32_t>(value);
}
