// The loader script block: the edition-filled loader script and one filler line, as the host image
// keeps it. The host streams these bytes to the loader straight from the image.
#pragma once

#include <span>
#include <string_view>

extern const std::span<const unsigned char> loader_block;

// The program the interpreter runs with -c: it reads the script block from standard input and runs
// it. The same text as the loader's BOOT, taken from the loader script by the build.
extern const std::string_view boot_line;
