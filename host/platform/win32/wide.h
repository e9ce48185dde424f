// The Win32 layer passes the host's UTF-16 text (char16_t) to the wide API (wchar_t, the same size
// on Windows).
#pragma once

#include <string_view>

static_assert(sizeof(wchar_t) == sizeof(char16_t));

// The text must be NUL-terminated, as every edition constant and every fixed buffer is.
inline const wchar_t* wide(std::u16string_view text) { return reinterpret_cast<const wchar_t*>(text.data()); }
