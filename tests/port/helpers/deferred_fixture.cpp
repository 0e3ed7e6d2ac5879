// The shared library behind most of the deferred-binding tests (see deferred_fixture.h). Its
// functions are indirect: the loader runs a resolver when a stub binds one, and the resolver wipes
// every register that carries arguments (the loader's own code may do the same, depending on the
// processor), so only a binding path that keeps them all passes.
#include "tests/port/helpers/deferred_fixture.h"

#include <cstdarg>
#include <cstdio>

namespace {

__attribute__((target("avx"))) void WipeWholeVectorRegisters()
{
    asm volatile(
        "vpcmpeqd %%ymm0, %%ymm0, %%ymm0\n vpcmpeqd %%ymm1, %%ymm1, %%ymm1\n vpcmpeqd %%ymm2, %%ymm2, %%ymm2\n"
        "vpcmpeqd %%ymm3, %%ymm3, %%ymm3\n vpcmpeqd %%ymm4, %%ymm4, %%ymm4\n vpcmpeqd %%ymm5, %%ymm5, %%ymm5\n"
        "vpcmpeqd %%ymm6, %%ymm6, %%ymm6\n vpcmpeqd %%ymm7, %%ymm7, %%ymm7\n" ::
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}

void WipeArgumentRegisters()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx")) {
        WipeWholeVectorRegisters();
    } else {
        asm volatile(
            "pcmpeqd %%xmm0, %%xmm0\n pcmpeqd %%xmm1, %%xmm1\n pcmpeqd %%xmm2, %%xmm2\n pcmpeqd %%xmm3, %%xmm3\n"
            "pcmpeqd %%xmm4, %%xmm4\n pcmpeqd %%xmm5, %%xmm5\n pcmpeqd %%xmm6, %%xmm6\n pcmpeqd %%xmm7, %%xmm7\n" ::
                : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
    }
    asm volatile(
        "movq $-1, %%rdi\n movq $-1, %%rsi\n movq $-1, %%rdx\n movq $-1, %%rcx\n movq $-1, %%r8\n movq $-1, %%r9\n"
        "movq $-1, %%r10\n movq $-1, %%rax\n" ::
            : "rdi", "rsi", "rdx", "rcx", "r8", "r9", "r10", "rax");
}

long Weigh(long a, long b, long c, long d, long e, long f, long g, long h, long i)
{
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i;
}

double Blend(double a, int x, double b, double c, double d, double e, int y, double f, double g, double h, double i,
             double j)
{
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j + 100 * x + 1000 * y;
}

__attribute__((target("avx"))) double Wide(__m256d a, __m256d b, __m256d c, __m256d d, __m256d e, __m256d f,
                                           __m256d g, __m256d h)
{
    const __m256d vectors[] = {a, b, c, d, e, f, g, h};
    double sum = 0;
    for (int place = 0; place < 8; ++place) {
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, vectors[place]);
        for (int lane = 0; lane < 4; ++lane)
            sum += (place + 1) * (lane + 1) * lanes[lane];
    }
    return sum;
}

// Aligned so that a binding path that lets the bound address stand in %rax tells the function
// no vector registers carry its variadic arguments.
__attribute__((aligned(256))) int Print(char* out, unsigned long size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(out, size, format, args);
    va_end(args);
    return written;
}

FixtureTriple Triple(long base)
{
    return {base, base + 1, base + 2};
}

double Scale(long value, double factor)
{
    return static_cast<double>(value) * factor + 1;
}

template <auto Function>
auto Resolve()
{
    WipeArgumentRegisters();
    return Function;
}

}  // namespace

extern "C" {

static decltype(&Weigh) fixture_resolve_weigh()
{
    return Resolve<Weigh>();
}
static decltype(&Blend) fixture_resolve_blend()
{
    return Resolve<Blend>();
}
static decltype(&Wide) fixture_resolve_wide()
{
    return Resolve<Wide>();
}
static decltype(&Print) fixture_resolve_print()
{
    return Resolve<Print>();
}
static decltype(&Triple) fixture_resolve_triple()
{
    return Resolve<Triple>();
}
static decltype(&Scale) fixture_resolve_scale()
{
    return Resolve<Scale>();
}

long fixture_weigh(long, long, long, long, long, long, long, long, long)
    __attribute__((ifunc("fixture_resolve_weigh")));
double fixture_blend(double, int, double, double, double, double, int, double, double, double, double, double)
    __attribute__((ifunc("fixture_resolve_blend")));
__attribute__((target("avx"))) double fixture_wide(__m256d, __m256d, __m256d, __m256d, __m256d, __m256d, __m256d,
                                                  __m256d) __attribute__((ifunc("fixture_resolve_wide")));
int fixture_print(char*, unsigned long, const char*, ...) __attribute__((ifunc("fixture_resolve_print")));
FixtureTriple fixture_triple(long) __attribute__((ifunc("fixture_resolve_triple")));
double fixture_scale(long, double) __attribute__((ifunc("fixture_resolve_scale")));

int fixture_shared_count = 1;
}
