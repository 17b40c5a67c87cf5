// SPDX-License-Identifier: GPL-3.0-or-later
// What every fuzz target shares: its entry point, and a check that stops the run on a broken
// property, in every build type, so that libFuzzer keeps the input that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

[[noreturn]] inline void broken(const char* property, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: broken property: %s\n", file, line, property);
    std::abort();
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz

#define FUZZ_CHECK(property) ((property) ? void(0) : fuzz::broken(#property, __FILE__, __LINE__))
