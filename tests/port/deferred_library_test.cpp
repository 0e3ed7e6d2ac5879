// Shared libraries bound on first use: the library is opened by the first call and not before,
// every kind of argument reaches the function through the binding call, threads binding the same
// or different functions at once all get them, threads opening libraries at once see what the
// other's opening set up, a missing library or function ends the program naming it, and the
// program's deferred libraries can be opened ahead of their first calls on a thread of their own.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "port/deferred/deferred_library.h"

#ifdef TOVALU_DEFERRED_FIXTURE

#include "tests/port/helpers/deferred_fixture.h"

extern "C" port::deferred::Library tovalu_deferred_fixture_fixture_library;
extern "C" port::deferred::Library tovalu_deferred_fixture_lazy_library;
extern "C" port::deferred::Library tovalu_deferred_fixture_early_library;
extern "C" port::deferred::Library tovalu_deferred_fixture_absent_library;
extern "C" port::deferred::Library tovalu_deferred_fixture_unknown_library;
extern "C" port::deferred::Library tovalu_deferred_fixture_race_one_library;
extern "C" port::deferred::Library tovalu_deferred_fixture_race_two_library;
extern "C" port::deferred::Library tovalu_deferred_fixture_table_user_library;

namespace {

// The address a bound stub jumps to; null while unbound.
void* Slot(const port::deferred::Library& library, const char* name)
{
    for (unsigned i = 0; i < library.count; ++i)
        if (std::strcmp(library.names[i], name) == 0)
            return library.slots[i].load();
    ADD_FAILURE() << name << " has no stub";
    return nullptr;
}

TEST(DeferredLibrary, OpensTheLibraryAtTheFirstCallOnly)
{
    const port::deferred::Library& lazy = tovalu_deferred_fixture_lazy_library;
    EXPECT_FALSE(port::deferred::IsOpen(lazy));
    EXPECT_EQ(::dlopen(lazy.soname, RTLD_LAZY | RTLD_NOLOAD), nullptr) << "mapped before any call";

    EXPECT_EQ(fixture_lazy_answer(), 42);

    EXPECT_TRUE(port::deferred::IsOpen(lazy));
    void* handle = ::dlopen(lazy.soname, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    // Later calls jump straight to the library's own function.
    EXPECT_EQ(Slot(lazy, "fixture_lazy_answer"), ::dlsym(handle, "fixture_lazy_answer"));
    EXPECT_EQ(fixture_lazy_answer(), 42);
    ::dlclose(handle);
}

TEST(DeferredLibrary, IntegersInRegistersAndOnTheStackReachTheFunction)
{
    EXPECT_EQ(Slot(tovalu_deferred_fixture_fixture_library, "fixture_weigh"), nullptr);
    // 1*1 + 2*2 + ... + 9*9 on the binding call and on a bound one.
    EXPECT_EQ(fixture_weigh(1, 2, 3, 4, 5, 6, 7, 8, 9), 285);
    EXPECT_EQ(fixture_weigh(-1, -2, -3, -4, -5, -6, -7, -8, -9), -285);
}

TEST(DeferredLibrary, VectorRegisterAndStackDoublesReachTheFunction)
{
    EXPECT_EQ(Slot(tovalu_deferred_fixture_fixture_library, "fixture_blend"), nullptr);
    // 0.5 * (1 + 2 + ... + 10) + 100 * 3 + 1000 * 4.
    EXPECT_DOUBLE_EQ(fixture_blend(0.5, 3, 0.5, 0.5, 0.5, 0.5, 4, 0.5, 0.5, 0.5, 0.5, 0.5), 4327.5);
    EXPECT_DOUBLE_EQ(fixture_blend(1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1), 55);
}

__attribute__((target("avx"))) double CallWide()
{
    // Vector k holds 10k + 1 ... 10k + 4.
    return fixture_wide(_mm256_setr_pd(1, 2, 3, 4), _mm256_setr_pd(11, 12, 13, 14), _mm256_setr_pd(21, 22, 23, 24),
                        _mm256_setr_pd(31, 32, 33, 34), _mm256_setr_pd(41, 42, 43, 44), _mm256_setr_pd(51, 52, 53, 54),
                        _mm256_setr_pd(61, 62, 63, 64), _mm256_setr_pd(71, 72, 73, 74));
}

TEST(DeferredLibrary, WholeAvxRegistersReachTheFunction)
{
    if (!__builtin_cpu_supports("avx"))
        GTEST_SKIP() << "no AVX on this processor";
    EXPECT_EQ(Slot(tovalu_deferred_fixture_fixture_library, "fixture_wide"), nullptr);
    double expected = 0;
    for (int place = 0; place < 8; ++place)
        for (int lane = 0; lane < 4; ++lane)
            expected += (place + 1) * (lane + 1) * (10 * place + lane + 1);
    // The upper lanes are the ones the binding could lose.
    EXPECT_DOUBLE_EQ(CallWide(), expected);
    EXPECT_DOUBLE_EQ(CallWide(), expected);
}

TEST(DeferredLibrary, VariadicCallsKeepTheirFloatingArguments)
{
    EXPECT_EQ(Slot(tovalu_deferred_fixture_fixture_library, "fixture_print"), nullptr);
    char text[64];
    const int written = fixture_print(text, sizeof text, "%d %.2f %s %.3f %ld", 7, 2.25, "x", -0.125, 1234567890123L);
    EXPECT_STREQ(text, "7 2.25 x -0.125 1234567890123");
    EXPECT_EQ(written, static_cast<int>(std::strlen(text)));
}

TEST(DeferredLibrary, ResultsReturnedThroughAHiddenPointerArrive)
{
    EXPECT_EQ(Slot(tovalu_deferred_fixture_fixture_library, "fixture_triple"), nullptr);
    const FixtureTriple triple = fixture_triple(40);
    EXPECT_EQ(triple.first, 40);
    EXPECT_EQ(triple.second, 41);
    EXPECT_EQ(triple.third, 42);
}

TEST(DeferredLibrary, ThreadsBindingTheSameFunctionAtOnceAllReachIt)
{
    EXPECT_EQ(Slot(tovalu_deferred_fixture_fixture_library, "fixture_scale"), nullptr);
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::array<double, kThreads> results{};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[static_cast<std::size_t>(i)] = fixture_scale(i, 0.5);
        });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_DOUBLE_EQ(results[static_cast<std::size_t>(i)], i * 0.5 + 1) << "thread " << i;
}

TEST(DeferredLibrary, ThreadsBindingDifferentFunctionsOfUnopenedLibrariesAtOnceAllReachThem)
{
    const port::deferred::Library* libraries[] = {&tovalu_deferred_fixture_race_one_library,
                                                  &tovalu_deferred_fixture_race_two_library};
    for (const auto* library : libraries)
        EXPECT_FALSE(port::deferred::IsOpen(*library));
    struct Case {
        long (*function)(long);
        long offset;
    };
    // Two threads on each function, four on each library.
    const Case cases[] = {{fixture_race_one_a, 100}, {fixture_race_one_b, 200}, {fixture_race_two_a, 300},
                          {fixture_race_two_b, 400}, {fixture_race_one_a, 100}, {fixture_race_one_b, 200},
                          {fixture_race_two_a, 300}, {fixture_race_two_b, 400}};
    constexpr std::size_t kThreads = std::size(cases);
    std::latch start(kThreads);
    std::array<long, kThreads> results{};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = cases[i].function(static_cast<long>(i));
        });
    for (auto& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < kThreads; ++i)
        EXPECT_EQ(results[i], static_cast<long>(i) + cases[i].offset) << "thread " << i;
    for (const auto* library : libraries)
        EXPECT_TRUE(port::deferred::IsOpen(*library));
}

// One thread binds a function of a library whose dependency has a constructor, while another opens
// that dependency by name and reads what the constructor set up. Whichever thread runs the
// constructor, the other sees its work in order (ThreadSanitizer builds report it otherwise).
TEST(DeferredLibrary, AThreadOpeningALibraryByNameSeesWhatAnotherThreadsOpeningSetUp)
{
    constexpr long kSum = 63 * 64 * 127 / 6;
    ASSERT_FALSE(port::deferred::IsOpen(tovalu_deferred_fixture_table_user_library));
    std::latch start(2);
    long boundSum = 0;
    long namedSum = 0;
    std::thread binding([&] {
        start.arrive_and_wait();
        boundSum = fixture_table_user_sum();
    });
    std::thread naming([&] {
        start.arrive_and_wait();
        void* handle = port::deferred::OpenShared(DEFERRED_TABLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        auto sum = reinterpret_cast<long (*)()>(::dlsym(handle, "fixture_table_sum"));
        ASSERT_NE(sum, nullptr);
        namedSum = sum();
        port::deferred::CloseShared(handle);
    });
    binding.join();
    naming.join();
    EXPECT_EQ(boundSum, kSum);
    EXPECT_EQ(namedSum, kSum);
}

TEST(DeferredLibrary, ListsEveryLibraryWhoseStubsAreLinked)
{
    const auto listed = port::deferred::ListedLibraries();
    const port::deferred::Library* expected[] = {
        &tovalu_deferred_fixture_fixture_library,  &tovalu_deferred_fixture_lazy_library,
        &tovalu_deferred_fixture_early_library,    &tovalu_deferred_fixture_race_one_library,
        &tovalu_deferred_fixture_race_two_library, &tovalu_deferred_fixture_table_user_library,
        &tovalu_deferred_fixture_absent_library,   &tovalu_deferred_fixture_unknown_library};
    for (const auto* library : expected)
        EXPECT_NE(std::find(listed.begin(), listed.end(), library), listed.end()) << library->soname;
}

TEST(DeferredLibrary, OpeningInTheBackgroundMapsTheLibraryAndBindsNoFunction)
{
    port::deferred::Library& early = tovalu_deferred_fixture_early_library;
    ASSERT_FALSE(port::deferred::IsOpen(early));
    ASSERT_EQ(::dlopen(early.soname, RTLD_LAZY | RTLD_NOLOAD), nullptr);

    port::deferred::Library* const libraries[] = {&early};
    port::deferred::BackgroundOpening opening(libraries);
    opening.Wait();

    EXPECT_TRUE(port::deferred::IsOpen(early));
    void* handle = ::dlopen(early.soname, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Slot(early, "fixture_early_answer"), nullptr) << "bound before its first call";
    EXPECT_EQ(fixture_early_answer(), 7);
    EXPECT_EQ(Slot(early, "fixture_early_answer"), ::dlsym(handle, "fixture_early_answer"));
    ::dlclose(handle);
}

TEST(DeferredLibrary, ALibraryThatCannotBeOpenedIsLeftForItsFirstCall)
{
    port::deferred::Library* const libraries[] = {&tovalu_deferred_fixture_absent_library};
    port::deferred::OpenLibraries(libraries);
    EXPECT_FALSE(port::deferred::IsOpen(tovalu_deferred_fixture_absent_library));
}

TEST(DeferredLibraryDeathTest, AMissingLibraryEndsTheProgramNamingIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(fixture_absent_call(), "libtovalu-absent-fixture\\.so\\.0");
}

TEST(DeferredLibraryDeathTest, AMissingFunctionEndsTheProgramNamingIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(fixture_not_exported(), "fixture_not_exported");
}

}  // namespace

#else

TEST(DeferredLibrary, NotBuiltOnThisPlatform)
{
    GTEST_SKIP() << "libraries are linked at start on this platform";
}

#endif
