#pragma once
// The functions of the shared libraries that the deferred-binding tests reach through stubs.
// Each is called by one test only, so its first call in a test goes through the binding path.
#include <immintrin.h>

extern "C" {

struct FixtureTriple {
    long first, second, third;
};

// libtovalu_deferred_fixture: arguments in every place the ABI puts them.
// Nine integers, each weighted by its place: six in registers, three on the stack.
long fixture_weigh(long a, long b, long c, long d, long e, long f, long g, long h, long i);
// Ten doubles among two integers, each weighted by its place: eight in vector registers, two on the stack.
double fixture_blend(double a, int x, double b, double c, double d, double e, int y, double f, double g, double h,
                     double i, double j);
// Eight 256-bit vectors, all in the AVX registers: each lane weighted by its lane and vector place.
__attribute__((target("avx"))) double fixture_wide(__m256d a, __m256d b, __m256d c, __m256d d, __m256d e, __m256d f,
                                                  __m256d g, __m256d h);
// snprintf.
int fixture_print(char* out, unsigned long size, const char* format, ...);
// Returned through a hidden pointer: {base, base + 1, base + 2}.
FixtureTriple fixture_triple(long base);
// value * factor + 1, for the threads that bind the same function at the same time.
double fixture_scale(long value, double factor);
// Data: a program that uses it does not link.
extern int fixture_shared_count;

// libtovalu_deferred_lazy: 42.
int fixture_lazy_answer();

// libtovalu_deferred_early: 7; opened in the background before its first call.
int fixture_early_answer();

// libtovalu_deferred_race_one and _two: value + 100, + 200, + 300, + 400, for the threads that bind
// different functions of two unopened libraries at the same time.
long fixture_race_one_a(long value);
long fixture_race_one_b(long value);
long fixture_race_two_a(long value);
long fixture_race_two_b(long value);

// libtovalu_deferred_table: the sum of a table its constructor fills (0 + 1 + 4 + ... + 63 * 63).
// libtovalu_deferred_table_user, which needs it and is bound on first use: the same sum. Opening
// one on one thread while another thread opens the other runs the constructor on one of them.
long fixture_table_sum();
long fixture_table_user_sum();

// Stubs only: the first names a library that is not there, the second a function the lazy
// library does not have.
void fixture_absent_call();
void fixture_not_exported();
}
