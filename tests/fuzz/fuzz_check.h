// The fuzz entries' check: a broken property ends the process, which the fuzzer reports as a
// crash. A regression test of the normal build defines FUZZ_CHECK first, as a test expectation.
#pragma once

#include <cstdio>
#include <cstdlib>

#ifndef FUZZ_CHECK
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
#endif
