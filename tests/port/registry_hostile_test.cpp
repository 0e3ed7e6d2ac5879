// The registry file as an attacker or an accident may leave it: deep, huge, not a file at all,
// corrupt again and again. Each must load promptly into an empty or whole registry, never crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "port/win32/registry.h"
#include "port/win32/registry_text.h"
#include "port/win32/registry_tree.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using port::Registry;
using ::testing::HasSubstr;

// Far beyond what any load needs on a loaded machine; only a stuck load reaches it.
constexpr std::chrono::seconds kStuckBound{60};

using testsupport::ReadText;
using testsupport::WriteText;

// Builds the header of a section `depth` names below the root: depth 2 gives
// [HKEY_LOCAL_MACHINE\B\B]. A separator of two backslashes puts an empty name before each B.
std::string SectionLine(std::size_t depth, const std::string& separator = "\\")
{
    std::string line = "[HKEY_LOCAL_MACHINE";
    for (std::size_t i = 0; i < depth; ++i)
        line += separator + "B";
    return line + "]\n";
}

// Gives the chain SectionLine writes as a path relative to the root, without a leading separator:
// depth 2 gives B\B, depth 0 an empty path.
std::wstring KeyPath(std::size_t depth)
{
    std::wstring path;
    for (std::size_t i = 0; i < depth; ++i)
        path += i == 0 ? L"B" : L"\\B";
    return path;
}

// Hands the status back unchecked, because some tests expect a write fault here rather than
// success.
LONG SetDword(Registry& registry, HKEY key, const wchar_t* name, DWORD number)
{
    return registry.SetValue(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                             sizeof number);
}

// The size goes in as the room in the buffer. A missing value, a failed query and a value of
// another type all come back as nullopt, so a test can compare the result directly with a number.
std::optional<DWORD> ReadDword(Registry& registry, HKEY key, const wchar_t* name)
{
    DWORD number = 0;
    DWORD size = sizeof number;
    DWORD type = REG_NONE;
    if (registry.QueryValue(key, name, &type, reinterpret_cast<BYTE*>(&number), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return number;
}

class RegistryHostileTest : public ::testing::Test {
protected:
    // Loads a registry over the file as start-up does and returns what it said, with stderr.
    std::string LoadAndReport(std::string* printed = nullptr)
    {
        ::testing::internal::CaptureStderr();
        // The registry is a temporary that is gone at the end of this statement, so the capture
        // also covers whatever its destruction prints.
        std::string problem = Registry(m_file).LoadProblem();
        const std::string output = ::testing::internal::GetCapturedStderr();
        if (printed)
            *printed = output;
        return problem;
    }

    fs::path Aside(const char* suffix) const
    {
        fs::path aside = m_file;
        // Appending with += adds no path separator and keeps the extension: registry.reg becomes
        // registry.reg.corrupt.
        aside += suffix;
        return aside;
    }

    // Has to stay declared before m_file, whose initialiser uses it. No file exists at m_file
    // until a test writes one or a registry saves there.
    testsupport::ScopedTempDir m_dir;
    fs::path m_file = m_dir / "registry.reg";
};

// --- Depth ------------------------------------------------------------------------------------

struct DepthCase {
    const char* label;
    std::size_t depth;
    bool loads;
    std::string separator = "\\";  // empty names between separators do not count
};

class RegistryDepthTest : public RegistryHostileTest,
                          public ::testing::WithParamInterface<DepthCase> {};

// Both branches end with `key` open, in the loaded tree or in the empty registry that replaced it,
// so the save and reload at the end cover both.
TEST_P(RegistryDepthTest, DeepFileLoadsWithinTheLimitAndIsSetAsideBeyondIt)
{
    const DepthCase& c = GetParam();
    const std::string text =
        "REGEDIT4\n\n" + SectionLine(c.depth, c.separator) + "\"x\"=dword:00000007\n";
    WriteText(m_file, text);

    Registry registry(m_file);
    HKEY key = nullptr;
    if (c.loads) {
        EXPECT_EQ(registry.LoadProblem(), "");
        // KeyPath never holds empty names, so opening by it in the doubled-separator case shows
        // that the loader dropped them and did not count them as levels.
        ASSERT_EQ(registry.OpenKey(HKEY_LOCAL_MACHINE, KeyPath(c.depth).c_str(), &key), ERROR_SUCCESS);
        EXPECT_EQ(ReadDword(registry, key, L"x"), 7u);
    } else {
        EXPECT_THAT(registry.LoadProblem(),
                    HasSubstr("deeper than " + std::to_string(Registry::kMaxKeyDepth) + " levels"));
        EXPECT_THAT(registry.LoadProblem(), HasSubstr(Aside(".corrupt").string()));
        EXPECT_EQ(ReadText(Aside(".corrupt")), text);
        ASSERT_EQ(registry.CreateKey(HKEY_LOCAL_MACHINE, L"A", &key), ERROR_SUCCESS);
    }
    // Saving writes the whole tree.
    ASSERT_EQ(SetDword(registry, key, L"y", 8), ERROR_SUCCESS);
    // A second registry reads what was just saved: a tree exactly at the limit must be written in
    // a form the loader takes back.
    Registry reader(m_file);
    EXPECT_EQ(reader.LoadProblem(), "");
}

INSTANTIATE_TEST_SUITE_P(
    RegistryFiles, RegistryDepthTest,
    ::testing::Values(DepthCase{"AtTheLimit", Registry::kMaxKeyDepth, true},
                      DepthCase{"AtTheLimitWithEmptyNames", Registry::kMaxKeyDepth, true, "\\\\"},
                      DepthCase{"OneBeyond", Registry::kMaxKeyDepth + 1, false},
                      DepthCase{"TwentyThousandLevels", 20000, false}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.label); });

// The limit counts from the root, not from the handle a path is relative to. Two creates share the
// full depth between them; for a limit of 101 they would be 50 and 51 levels.
TEST_F(RegistryHostileTest, KeyDeeperThanAFileMayHoldCannotBeCreated)
{
    Registry registry(m_file);
    HKEY half = nullptr;
    const std::size_t halfDepth = Registry::kMaxKeyDepth / 2;
    ASSERT_EQ(registry.CreateKey(HKEY_LOCAL_MACHINE, KeyPath(halfDepth).c_str(), &half), ERROR_SUCCESS);
    HKEY deepest = nullptr;
    EXPECT_EQ(registry.CreateKey(half, KeyPath(Registry::kMaxKeyDepth - halfDepth).c_str(), &deepest),
              ERROR_SUCCESS);
    HKEY tooDeep = nullptr;
    // The path is one level long, yet it is refused, since `deepest` already sits at the limit.
    EXPECT_EQ(registry.CreateKey(deepest, L"C", &tooDeep), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(registry.CreateKey(HKEY_LOCAL_MACHINE, KeyPath(Registry::kMaxKeyDepth + 1).c_str(), &tooDeep),
              ERROR_INVALID_PARAMETER);
    // Setting a value makes the registry save, so the reader below meets a key at the full depth.
    ASSERT_EQ(SetDword(registry, deepest, L"x", 1), ERROR_SUCCESS);

    Registry reader(m_file);
    EXPECT_EQ(reader.LoadProblem(), "");
}

// A tree far deeper than any file may hold, built directly: writing, marking and letting it go
// must not use the call stack per level.
TEST(RegistryTreeTest, ChainFarDeeperThanAnyFileIsWrittenMarkedAndLetGoWithoutRecursion)
{
    using namespace port::registry_detail;
    // Even at 100 bytes a call, recursion through this many levels would need 20 MB of stack, more
    // than the usual 8 MB on Linux.
    constexpr std::size_t kDepth = 200000;
    std::shared_ptr<Key> middle;
    std::shared_ptr<Key> leaf;
    {
        // The tree lives in this inner block so that it is let go while `middle` and `leaf` are
        // still held.
        RootKeys roots = MakeEmptyRoots();
        std::shared_ptr<Key> key = roots[2];  // HKEY_LOCAL_MACHINE
        for (std::size_t level = 1; level <= kDepth; ++level) {
            bool added = false;
            key = key->FindOrAddChild(L"B", added);
            if (level == kDepth / 2)
                middle = key;
        }
        key->SetValue(L"x", REG_DWORD, {7, 0, 0, 0});
        leaf = key;
        key.reset();

        const std::string text = FormatRegistry(roots);
        // The intermediate keys hold no values and get no section of their own, so one header is
        // expected. Comparing inside EXPECT_TRUE keeps a failure from printing two texts of some
        // 400,000 characters.
        EXPECT_TRUE(text == "REGEDIT4\n\n" + SectionLine(kDepth) + "\"x\"=dword:00000007\n\n");

        RootKeys parsed = MakeEmptyRoots();
        const auto failure = ParseRegistry(text, parsed);
        // The writer has no depth limit but the parser does, so it must refuse this text with a
        // reason.
        ASSERT_TRUE(failure.has_value());
        EXPECT_THAT(failure->reason, HasSubstr("deeper"));

        roots[2]->MarkDeleted();
        // The mark is set at the root and read through the handle at the far end, so it must have
        // passed down all 200,000 levels.
        EXPECT_TRUE(leaf->deleted);
    }
    // The half still held keeps its keys when the rest of the tree goes.
    std::size_t below = 0;
    // Each key in the chain has one child, so following the first one counts the levels from
    // `middle` to the leaf: 200,000 - 100,000 = 100,000.
    for (std::shared_ptr<Key> key = middle; !key->Children().empty(); key = key->Children().front())
        ++below;
    EXPECT_EQ(below, kDepth - kDepth / 2);
    leaf.reset();
    // This lets the remaining 100,000 levels go in one step, a second deep release after the one
    // at the end of the block.
    middle.reset();
}

// --- Many values or subkeys in one key ----------------------------------------------------------

struct WideKeyCase {
    const char* label;
    // The file as the registry writes it, holding these names under HKEY_LOCAL_MACHINE\Wide.
    std::function<std::string(const std::vector<std::wstring>&)> text;
    // Adds one more name through the registry.
    std::function<LONG(Registry&, HKEY, const wchar_t*)> add;
};

// Narrows character by character, which is right only for ASCII names such as the ones made here.
std::string AsciiOf(const std::wstring& name)
{
    return std::string(name.begin(), name.end());
}

// Must match the registry's own output to the byte, closing blank line included, because the test
// compares the saved file with it. The value 1 is the one the matching `add` sets.
std::string ValuesText(const std::vector<std::wstring>& names)
{
    std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Wide]\n";
    for (const auto& name : names)
        text += "\"" + AsciiOf(name) + "\"=dword:00000001\n";
    return text + "\n";
}

// Has no section for Wide itself: that key holds only subkeys, and the registry writes no header
// for such a key.
std::string SubkeysText(const std::vector<std::wstring>& names)
{
    std::string text = "REGEDIT4\n\n";
    for (const auto& name : names)
        text += "[HKEY_LOCAL_MACHINE\\Wide\\" + AsciiOf(name) + "]\n\n";
    return text;
}

class RegistryWideKeyTest : public RegistryHostileTest,
                            public ::testing::WithParamInterface<WideKeyCase> {};

// Counts name comparisons instead of measuring time, so the result does not depend on how busy the
// machine is.
TEST_P(RegistryWideKeyTest, LoadingComparesEachNameAFewTimesAndKeepsTheOrder)
{
    constexpr std::size_t kCount = 5000;
    std::vector<std::wstring> names;
    // 7919 shares no factor with 5000, so each number below 5000 turns up exactly once: n0, n2919,
    // n838, n3757 and so on. Duplicates would merge into one entry and spoil the file comparison.
    for (std::size_t i = 0; i < kCount; ++i)
        names.push_back(L"n" + std::to_wstring((i * 7919) % kCount));  // not in sorted order
    WriteText(m_file, GetParam().text(names));

    using port::registry_detail::t_nameComparisons;
    // Only the difference counts, since the counter may already stand above zero from earlier
    // work.
    const std::uint64_t before = t_nameComparisons;
    Registry registry(m_file);
    const std::uint64_t compared = t_nameComparisons - before;
    ASSERT_EQ(registry.LoadProblem(), "");
    // A scan per name would make about kCount * kCount / 2.
    EXPECT_LT(compared, 10 * kCount);

    HKEY wide = nullptr;
    ASSERT_EQ(registry.OpenKey(HKEY_LOCAL_MACHINE, L"Wide", &wide), ERROR_SUCCESS);
    // The save this causes rewrites the whole file, so the comparison below covers the order after
    // both loading and writing, with the new name last.
    ASSERT_EQ(GetParam().add(registry, wide, L"extra"), ERROR_SUCCESS);
    names.push_back(L"extra");
    EXPECT_TRUE(ReadText(m_file) == GetParam().text(names)) << "the file lost or reordered names";
}

INSTANTIATE_TEST_SUITE_P(
    RegistryFiles, RegistryWideKeyTest,
    ::testing::Values(WideKeyCase{"Values", ValuesText,
                                  [](Registry& registry, HKEY key, const wchar_t* name) {
                                      return SetDword(registry, key, name, 1);
                                  }},
                      WideKeyCase{"Subkeys", SubkeysText,
                                  [](Registry& registry, HKEY key, const wchar_t* name) {
                                      HKEY sub = nullptr;
                                      const LONG status = registry.CreateKey(key, name, &sub);
                                      // The handle is closed only if the create gave one;
                                      // otherwise the create's own error is what the test sees.
                                      return status == ERROR_SUCCESS ? registry.CloseKey(sub) : status;
                                  }}),
    [](const ::testing::TestParamInfo<WideKeyCase>& info) { return std::string(info.param.label); });

// Each letter names both a value and a subkey, and both start with the letter's index, 0 for a up
// to 4 for e. After two deletes every remaining name must still lead to its own entry, in memory
// and after a reload.
TEST_F(RegistryHostileTest, LookupsStayRightAfterDeletesInTheMiddle)
{
    Registry registry(m_file);
    HKEY parent = nullptr;
    ASSERT_EQ(registry.CreateKey(HKEY_LOCAL_MACHINE, L"Parent", &parent), ERROR_SUCCESS);
    const std::vector<std::wstring> names{L"a", L"b", L"c", L"d", L"e"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(SetDword(registry, parent, names[i].c_str(), static_cast<DWORD>(i)), ERROR_SUCCESS);
        HKEY child = nullptr;
        ASSERT_EQ(registry.CreateKey(parent, names[i].c_str(), &child), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(registry, child, L"i", static_cast<DWORD>(i)), ERROR_SUCCESS);
        ASSERT_EQ(registry.CloseKey(child), ERROR_SUCCESS);
    }
    // Removing b and then a moves c from position 2 to 0. A lookup going by old positions would
    // find e where c used to be. The capital B also checks that names match whatever their case.
    for (const wchar_t* gone : {L"B", L"a"}) {
        EXPECT_EQ(registry.DeleteValue(parent, gone), ERROR_SUCCESS);
        EXPECT_EQ(registry.DeleteKey(parent, gone), ERROR_SUCCESS);
    }
    // C matches the existing c, so the value changes in place and keeps its spelling and position;
    // b is gone by now, so the next line adds it anew at the end.
    ASSERT_EQ(SetDword(registry, parent, L"C", 20), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(registry, parent, L"b", 11), ERROR_SUCCESS);

    Registry reader(m_file);
    ASSERT_EQ(reader.LoadProblem(), "");
    for (Registry* r : {&registry, &reader}) {
        HKEY key = nullptr;
        ASSERT_EQ(r->OpenKey(HKEY_LOCAL_MACHINE, L"Parent", &key), ERROR_SUCCESS);
        EXPECT_EQ(ReadDword(*r, key, L"a"), std::nullopt);
        EXPECT_EQ(ReadDword(*r, key, L"b"), 11u);
        EXPECT_EQ(ReadDword(*r, key, L"c"), 20u);
        EXPECT_EQ(ReadDword(*r, key, L"d"), 3u);
        EXPECT_EQ(ReadDword(*r, key, L"e"), 4u);
        // Only values were changed after the deletes, so subkey c still holds 2 although the value
        // c is now 20.
        for (const auto& [name, index] : {std::pair{L"c", 2u}, {L"d", 3u}, {L"e", 4u}}) {
            HKEY child = nullptr;
            ASSERT_EQ(r->OpenKey(key, name, &child), ERROR_SUCCESS) << name;
            EXPECT_EQ(ReadDword(*r, child, L"i"), index) << name;
        }
        HKEY child = nullptr;
        // Setting the value b again must not bring back the subkey b, as values and subkeys are
        // separate sets of names.
        EXPECT_EQ(r->OpenKey(key, L"b", &child), ERROR_FILE_NOT_FOUND);
    }
    // The file shows the order: c, d and e as they were, then the b added last. 0x14 is 20 and
    // 0x0b is 11.
    EXPECT_THAT(ReadText(m_file),
                HasSubstr("[HKEY_LOCAL_MACHINE\\Parent]\n\"c\"=dword:00000014\n\"d\"=dword:00000003\n"
                          "\"e\"=dword:00000004\n\"b\"=dword:0000000b\n\n"));
}

// --- Size -------------------------------------------------------------------------------------

struct FileSizeCase {
    const char* label;
    std::size_t bytes;
    bool loads;
};

class RegistrySizeTest : public RegistryHostileTest,
                         public ::testing::WithParamInterface<FileSizeCase> {};

// Pads a small valid file with comment lines to an exact size, so that size alone decides whether
// it loads.
TEST_P(RegistrySizeTest, FileLargerThanTheBoundIsSetAside)
{
    std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:00000001\n";
    // One filler line is 1024 bytes: the semicolon, 1022 dashes and the newline.
    const std::string filler = ";" + std::string(1022, '-') + "\n";
    while (text.size() + filler.size() <= GetParam().bytes)
        text += filler;
    // Fills the rest with a shorter comment. For a target of 3000 bytes, the 52 of the start and
    // two fillers make 2100, leaving a semicolon and 899 dashes. With nothing left over this is
    // skipped, because the unsigned subtraction would wrap round.
    if (text.size() < GetParam().bytes)
        text += ";" + std::string(GetParam().bytes - text.size() - 1, '-');
    ASSERT_EQ(text.size(), GetParam().bytes);
    WriteText(m_file, text);

    const std::string problem = LoadAndReport();
    if (GetParam().loads) {
        EXPECT_EQ(problem, "");
        EXPECT_TRUE(fs::exists(m_file));
    } else {
        EXPECT_THAT(problem, HasSubstr("larger than"));
        EXPECT_THAT(problem, HasSubstr(Aside(".corrupt").string()));
        EXPECT_EQ(fs::file_size(Aside(".corrupt")), GetParam().bytes);
        EXPECT_FALSE(fs::exists(m_file));
    }
}

// The bound itself still loads; one byte more is the smallest size that is refused.
INSTANTIATE_TEST_SUITE_P(
    RegistryFiles, RegistrySizeTest,
    ::testing::Values(FileSizeCase{"AtTheBound", Registry::kMaxFileBytes, true},
                      FileSizeCase{"OneByteBeyond", Registry::kMaxFileBytes + 1, false}),
    [](const ::testing::TestParamInfo<FileSizeCase>& info) { return std::string(info.param.label); });

// --- Not a file -------------------------------------------------------------------------------

// The load problem of a registry over `file` made on another thread, or nothing when it is stuck
// (the thread is then left behind; the test has failed).
std::optional<std::string> LoadProblemUnlessStuck(const fs::path& file)
{
    std::promise<std::string> problem;
    std::future<std::string> loaded = problem.get_future();
    // The path is copied and the promise moved into the thread, because after a detach the thread
    // can outlive this call and its locals.
    std::thread loader([file, problem = std::move(problem)]() mutable {
        std::string text = Registry(file).LoadProblem();
        problem.set_value(std::move(text));
    });
    if (loaded.wait_for(kStuckBound) != std::future_status::ready) {
        // A joinable std::thread must be joined or detached before it is destroyed, or the program
        // terminates; joining a stuck loader would hang the test as well.
        loader.detach();
        return std::nullopt;
    }
    loader.join();
    return loaded.get();
}

struct NotAFileCase {
    const char* label;
    std::function<void(const fs::path&)> make;
    // Words the load problem must contain, naming what was found at the path.
    const char* kind;
};

class RegistryNotAFileTest : public RegistryHostileTest,
                             public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(RegistryNotAFileTest, LoadsPromptlyEmptyAndLeavesItAlone)
{
    GetParam().make(m_file);
    // symlink_status looks at the link and not at its target, so the check at the end shows that
    // the link itself is still in place.
    const auto type = fs::symlink_status(m_file).type();

    ::testing::internal::CaptureStderr();
    const std::optional<std::string> problem = LoadProblemUnlessStuck(m_file);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(problem.has_value()) << "loading never ended";
    EXPECT_THAT(*problem, HasSubstr(m_file.string()));
    EXPECT_THAT(*problem, HasSubstr(GetParam().kind));
    EXPECT_THAT(printed, HasSubstr(*problem));

    // The load above has been seen to end, so this one can run on the test's own thread without a
    // time limit.
    Registry registry(m_file);
    HKEY key = nullptr;
    // The save fails and the status says so, but the key stays in memory: the open that follows
    // finds it. Values behave the same way below.
    EXPECT_EQ(registry.CreateKey(HKEY_LOCAL_MACHINE, L"A", &key), ERROR_WRITE_FAULT);
    ASSERT_EQ(registry.OpenKey(HKEY_LOCAL_MACHINE, L"A", &key), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(registry, key, L"x", 1), ERROR_WRITE_FAULT);
    EXPECT_EQ(ReadDword(registry, key, L"x"), 1u);

    EXPECT_EQ(fs::symlink_status(m_file).type(), type);
    // Unlike a corrupt file, something that is not a file is not moved aside.
    EXPECT_FALSE(fs::exists(Aside(".corrupt")));
}

INSTANTIATE_TEST_SUITE_P(
    RegistryFiles, RegistryNotAFileTest,
    ::testing::Values(NotAFileCase{"Fifo",
                                   [](const fs::path& file) {
                                       ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
                                   },
                                   "a FIFO"},
                      NotAFileCase{"LinkToDevZero",
                                   [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
                                   "a device"}),
    [](const ::testing::TestParamInfo<NotAFileCase>& info) { return std::string(info.param.label); });

// What counts is where a link leads: this one ends at a regular file and loads, while the link to
// /dev/zero above is refused.
TEST_F(RegistryHostileTest, LinkToASettingsFileStillLoads)
{
    WriteText(m_dir / "real.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:00000005\n");
    fs::create_symlink(m_dir / "real.reg", m_file);
    Registry registry(m_file);
    EXPECT_EQ(registry.LoadProblem(), "");
    HKEY key = nullptr;
    ASSERT_EQ(registry.OpenKey(HKEY_LOCAL_MACHINE, L"A", &key), ERROR_SUCCESS);
    EXPECT_EQ(ReadDword(registry, key, L"x"), 5u);
}

// --- Kept copies of corrupt files ---------------------------------------------------------------

TEST_F(RegistryHostileTest, EveryCorruptFileIsKeptUnderItsOwnName)
{
    // Someone else's file on the third name is skipped, not overwritten.
    WriteText(Aside(".corrupt.2"), "not ours");
    // The numbers count up past names already in use: the first copy gets no number, the second
    // .1, and the third finds .2 taken and goes to .3.
    const std::vector<std::pair<std::string, const char*>> loads{
        {"first bad file", ".corrupt"},
        {"second bad file", ".corrupt.1"},
        {"third bad file", ".corrupt.3"},
    };
    for (const auto& [content, suffix] : loads) {
        WriteText(m_file, content);
        std::string printed;
        const std::string problem = LoadAndReport(&printed);
        EXPECT_THAT(problem, HasSubstr("moved to " + Aside(suffix).string() + ", starting empty"));
        EXPECT_THAT(printed, HasSubstr(problem));
        // The bad file has been moved, not copied, so the next round writes a new one at the same
        // path.
        EXPECT_FALSE(fs::exists(m_file));
    }
    // Read only after all three loads, so a later copy that had replaced an earlier one would show
    // here.
    for (const auto& [content, suffix] : loads)
        EXPECT_EQ(ReadText(Aside(suffix)), content) << suffix;
    EXPECT_EQ(ReadText(Aside(".corrupt.2")), "not ours");
}

}  // namespace
