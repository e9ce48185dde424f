// What a fuzz target demands of the code under test: a demand that does not hold names itself and
// aborts, so that libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzz_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: does not hold: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_REQUIRE(condition) ((condition) ? void() : fuzz_failed(#condition, __FILE__, __LINE__))
