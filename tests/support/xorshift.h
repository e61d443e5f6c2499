/* A small seeded generator of the tests' own, so that every run on every machine sees the
   same values. */
#ifndef TESTS_SUPPORT_XORSHIFT_H
#define TESTS_SUPPORT_XORSHIFT_H

#include <stdint.h>

struct Xorshift {
    uint64_t state;
    uint32_t Next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (uint32_t)(state >> 16);
    }
    /* 0 .. n-1; 0 when n is 0. */
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
};

#endif
