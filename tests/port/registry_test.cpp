#include "port/win32/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/port/captured_output.h"
#include "tests/support/file_text.h"
#include "tests/support/limited_child.h"
#include "tests/support/temp_dir.h"
#include "port/instance/file_size_limit.h"
#include "port/win32/atomic_file.h"

namespace {

namespace fs = std::filesystem;
using port::Registry;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<BYTE> Bytes(std::initializer_list<int> values)
{
    std::vector<BYTE> bytes;
    for (int value : values)
        bytes.push_back(static_cast<BYTE>(value));
    return bytes;
}

// REG_SZ data as the callers pass it: wchar_t units, with the terminating NUL unless told.
std::vector<BYTE> WideBytes(std::wstring_view text, bool withNul = true)
{
    // The buffer starts zeroed, so the extra unit already is the terminator and needs no write of
    // its own. With the four-byte wchar_t that the expected file lines show, L"ab" takes 12 bytes
    // with the NUL and 8 without.
    std::vector<BYTE> bytes((text.size() + (withNul ? 1 : 0)) * sizeof(wchar_t), 0);
    std::memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
    return bytes;
}

std::vector<BYTE> DwordBytes(DWORD number)
{
    std::vector<BYTE> bytes(sizeof number);
    // Copies the number in the machine's own byte order, which is also how callers pass a DWORD to
    // SetValue.
    std::memcpy(bytes.data(), &number, sizeof number);
    return bytes;
}

using testsupport::ReadText;
using testsupport::WriteText;

// A value as the registry hands it back. Equality covers the type as well as the bytes, so the
// same bytes stored under another type count as a mismatch.
struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const StoredValue&) const = default;
};

// GoogleTest finds this operator by argument lookup and uses it to print mismatches. Bytes go
// through int because a stream would otherwise write them as characters.
std::ostream& operator<<(std::ostream& out, const StoredValue& value)
{
    out << "type " << value.type << ", bytes";
    for (BYTE byte : value.data)
        out << ' ' << static_cast<int>(byte);
    return out;
}

// Reads a value the way callers do: ask for the size, then fetch.
std::optional<StoredValue> Read(Registry& registry, HKEY key, const wchar_t* name)
{
    StoredValue value;
    DWORD size = 0;
    // With a null buffer the call only fills in type and size. Any failure, not just a missing
    // value, becomes nullopt, so tests that care about the exact status call QueryValue directly.
    if (registry.QueryValue(key, name, &value.type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.data.resize(size);
    // Size goes in as the capacity and comes out as the length. For an empty value the vector may
    // hand over a null pointer, which turns this into a second size query that succeeds as well.
    if (registry.QueryValue(key, name, &value.type, value.data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// Gives each test its own folder. The registry file in it does not exist until a test writes it or
// a Registry saves its first change.
class RegistryTest : public ::testing::Test {
protected:
    HKEY Create(Registry& registry, const wchar_t* path, HKEY root = HKEY_LOCAL_MACHINE)
    {
        HKEY key = nullptr;
        // The ASSERT macros return without a value and so cannot be used in a function that
        // returns a handle. After a failure here the test goes on with whatever the call left in
        // key.
        EXPECT_EQ(registry.CreateKey(root, path, &key), ERROR_SUCCESS) << "creating " << path;
        return key;
    }

    HKEY Open(Registry& registry, const wchar_t* path, HKEY root = HKEY_LOCAL_MACHINE)
    {
        HKEY key = nullptr;
        EXPECT_EQ(registry.OpenKey(root, path, &key), ERROR_SUCCESS) << "opening " << path;
        return key;
    }

    LONG Set(Registry& registry, HKEY key, const wchar_t* name, DWORD type,
             const std::vector<BYTE>& data)
    {
        // Returns the status unchecked, since several tests expect this call to fail.
        return registry.SetValue(key, name, type, data.data(), static_cast<DWORD>(data.size()));
    }

    std::vector<std::wstring> SubkeyNames(Registry& registry, HKEY key)
    {
        std::vector<std::wstring> names;
        wchar_t name[256];
        for (DWORD index = 0;; ++index) {
            // The call overwrites length with the size of the name it found, so the full capacity
            // has to be restored on each pass or a later, longer name would no longer fit.
            DWORD length = 256;
            const LONG status = registry.EnumKey(key, index, name, &length);
            if (status == ERROR_NO_MORE_ITEMS)
                break;
            EXPECT_EQ(status, ERROR_SUCCESS);
            // An unexpected status would probably come back for the following indexes too, and
            // without this exit the loop might not end.
            if (status != ERROR_SUCCESS)
                break;
            // On success length excludes the terminator, so it is exactly the count of characters
            // to copy.
            names.emplace_back(name, length);
        }
        return names;
    }

    // Must stay declared before m_file, whose initializer reads it; members are initialized in
    // order of declaration.
    testsupport::ScopedTempDir m_dir;
    fs::path m_file = m_dir / "registry.reg";
};

// --- Round trip of every kind of value through the file -------------------------------------

struct RoundTripCase {
    // Becomes the suffix of the test's name, so it has to be unique within the suite and made of
    // letters, digits or underscores.
    const char* label;
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
    // The complete line expected in the file, in UTF-8 and without its line break.
    std::string lineInFile;
};

class RegistryRoundTripTest : public RegistryTest,
                              public ::testing::WithParamInterface<RoundTripCase> {};

// Checks both halves of the format: the exact text written for a value, and that loading this text
// restores type and bytes. The writer is gone before the reader is built, so the data can only
// come from the file.
TEST_P(RegistryRoundTripTest, FreshRegistryOnTheSameFileReadsTheSameBytes)
{
    const RoundTripCase& c = GetParam();
    {
        Registry writer(m_file);
        HKEY key = Create(writer, L"Software\\STRAVO\\Config");
        ASSERT_EQ(Set(writer, key, c.name.c_str(), c.type, c.data), ERROR_SUCCESS);
        EXPECT_EQ(writer.CloseKey(key), ERROR_SUCCESS);
    }
    // The line breaks on both sides force a match of the whole line. Without them an expected
    // "hex:" for empty data would also match a line that has bytes after the colon.
    EXPECT_THAT(ReadText(m_file), HasSubstr("\n" + c.lineInFile + "\n"));

    Registry reader(m_file);
    EXPECT_EQ(reader.LoadProblem(), "");
    HKEY key = Open(reader, L"Software\\STRAVO\\Config");
    EXPECT_EQ(Read(reader, key, c.name.c_str()), (StoredValue{c.type, c.data}));
}

// Text gets the quoted form only when that form can restore the exact bytes. A missing terminator,
// an inner NUL, a line break, a lone surrogate or a size that is no whole number of units makes
// the value fall back to hex with its type in brackets. L"ab" without a NUL is thus
// 61,00,00,00,62,00,00,00 after hex(1). A REG_DWORD of two bytes likewise becomes hex(4):01,02
// instead of dword. REG_BINARY is plain hex, and the default value is written as @ in place of a
// quoted name.
INSTANTIATE_TEST_SUITE_P(
    RegistryValues, RegistryRoundTripTest,
    ::testing::Values(
        RoundTripCase{"NonAsciiText", L"accesspoint", REG_SZ, WideBytes(L"系统设置 ünï \U0001F3AC"),
                      "\"accesspoint\"=\"系统设置 ünï \U0001F3AC\""},
        RoundTripCase{"QuotesAndBackslashes", L".flv", REG_SZ, WideBytes(L"\"C:\\Apps\\x.exe\"  %1"),
                      "\".flv\"=\"\\\"C:\\\\Apps\\\\x.exe\\\"  %1\""},
        RoundTripCase{"EmptyString", L"empty", REG_SZ, WideBytes(L""), "\"empty\"=\"\""},
        RoundTripCase{"DefaultValue", L"", REG_SZ, WideBytes(L"kxsfile"), "@=\"kxsfile\""},
        RoundTripCase{"NameWithQuoteAndBackslash", L"a\"b\\c", REG_DWORD, DwordBytes(7),
                      "\"a\\\"b\\\\c\"=dword:00000007"},
        RoundTripCase{"Dword", L"EditFlags", REG_DWORD, DwordBytes(0x10010000),
                      "\"EditFlags\"=dword:10010000"},
        RoundTripCase{"DwordAllBitsSet", L"checktime", REG_DWORD, DwordBytes(0xFFFFFFFF),
                      "\"checktime\"=dword:ffffffff"},
        RoundTripCase{"Binary", L"blob", REG_BINARY, Bytes({0x00, 0xff, 0x10, 0x0a}),
                      "\"blob\"=hex:00,ff,10,0a"},
        RoundTripCase{"EmptyBinary", L"nothing", REG_BINARY, {}, "\"nothing\"=hex:"},
        RoundTripCase{"StringWithoutTerminator", L"odd", REG_SZ, WideBytes(L"ab", false),
                      "\"odd\"=hex(1):61,00,00,00,62,00,00,00"},
        RoundTripCase{"StringWithInnerNul", L"odd", REG_SZ, WideBytes(std::wstring(L"a\0b", 3)),
                      "\"odd\"=hex(1):61,00,00,00,00,00,00,00,62,00,00,00,00,00,00,00"},
        RoundTripCase{"StringWithNewline", L"odd", REG_SZ, WideBytes(L"a\n"),
                      "\"odd\"=hex(1):61,00,00,00,0a,00,00,00,00,00,00,00"},
        RoundTripCase{"StringOfOddSize", L"odd", REG_SZ, Bytes({0x61, 0x00, 0x00}),
                      "\"odd\"=hex(1):61,00,00"},
        RoundTripCase{"EmptyStringWithoutTerminator", L"odd", REG_SZ, {}, "\"odd\"=hex(1):"},
        RoundTripCase{"StringWithSurrogateUnit", L"odd", REG_SZ,
                      WideBytes(std::wstring(1, static_cast<wchar_t>(0xD800))),
                      "\"odd\"=hex(1):00,d8,00,00,00,00,00,00"},
        RoundTripCase{"DwordOfWrongSize", L"short", REG_DWORD, Bytes({1, 2}),
                      "\"short\"=hex(4):01,02"},
        RoundTripCase{"OtherType", L"multi", 7, Bytes({0x61, 0, 0, 0}), "\"multi\"=hex(7):61,00,00,00"}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, KeysWithoutValuesSurviveAndRootsAreSeparateTrees)
{
    {
        Registry writer(m_file);
        // No value is ever set under this path, so creating the key must by itself be enough to
        // put it in the file.
        EXPECT_EQ(writer.CloseKey(Create(writer, L"Empty\\Leaf")), ERROR_SUCCESS);
        HKEY command = Create(writer, L"mp4file\\Shell\\Open\\Command", HKEY_CLASSES_ROOT);
        ASSERT_EQ(Set(writer, command, nullptr, REG_SZ, WideBytes(L"player %1")), ERROR_SUCCESS);
        // Same path as the key above but under HKEY_LOCAL_MACHINE, the helper's default root.
        // Different data in the two default values would reveal roots that share one tree.
        HKEY machineCommand = Create(writer, L"mp4file\\Shell\\Open\\Command");
        ASSERT_EQ(Set(writer, machineCommand, nullptr, REG_SZ, WideBytes(L"other")), ERROR_SUCCESS);
    }
    Registry reader(m_file);
    EXPECT_EQ(reader.LoadProblem(), "");
    HKEY leaf = nullptr;
    EXPECT_EQ(reader.OpenKey(HKEY_LOCAL_MACHINE, L"Empty\\Leaf", &leaf), ERROR_SUCCESS);
    HKEY missing = nullptr;
    // Empty was created under the machine root only, so the same name under the user root must not
    // be found.
    EXPECT_EQ(reader.OpenKey(HKEY_CURRENT_USER, L"Empty", &missing), ERROR_FILE_NOT_FOUND);

    HKEY command = Open(reader, L"mp4file\\Shell\\Open\\Command", HKEY_CLASSES_ROOT);
    EXPECT_EQ(Read(reader, command, L""), (StoredValue{REG_SZ, WideBytes(L"player %1")}));
    HKEY machineCommand = Open(reader, L"mp4file\\Shell\\Open\\Command");
    EXPECT_EQ(Read(reader, machineCommand, L""), (StoredValue{REG_SZ, WideBytes(L"other")}));
}

// --- Names ----------------------------------------------------------------------------------

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheCaseTheyWereCreatedWith)
{
    {
        Registry registry(m_file);
        HKEY identity = Create(registry, L"SoftWare\\STRAVO");
        ASSERT_EQ(Set(registry, identity, L"ProgramID", REG_SZ, WideBytes(L"1")), ERROR_SUCCESS);
        // Differs from the previous name only in case, so it replaces the data of the existing
        // value. The spelling of the first call stays, which the file check below relies on.
        ASSERT_EQ(Set(registry, identity, L"PROGRAMID", REG_SZ, WideBytes(L"2")), ERROR_SUCCESS);
        // Both parents already exist in another spelling. The path has to walk into them and add
        // only Config, as the two enumerations confirm.
        HKEY config = Create(registry, L"SOFTWARE\\stravo\\Config");

        EXPECT_EQ(SubkeyNames(registry, HKEY_LOCAL_MACHINE), std::vector<std::wstring>{L"SoftWare"});
        EXPECT_EQ(SubkeyNames(registry, identity), std::vector<std::wstring>{L"Config"});
        HKEY reopened = Open(registry, L"software\\Stravo\\CONFIG");
        ASSERT_EQ(Set(registry, reopened, L"x", REG_DWORD, DwordBytes(5)), ERROR_SUCCESS);
        // Written through the handle called reopened and read through config: two handles on one
        // key see the same data, and value names match without regard to case here too.
        EXPECT_EQ(Read(registry, config, L"X"), (StoredValue{REG_DWORD, DwordBytes(5)}));
    }
    const std::string text = ReadText(m_file);
    // The value line must directly follow its key line, and it carries the first spelling with the
    // second call's data.
    EXPECT_THAT(text, HasSubstr("[HKEY_LOCAL_MACHINE\\SoftWare\\STRAVO]\n\"ProgramID\"=\"2\"\n"));
    EXPECT_THAT(text, Not(HasSubstr("PROGRAMID")));

    Registry reader(m_file);
    HKEY identity = Open(reader, L"software\\stravo");
    EXPECT_EQ(Read(reader, identity, L"programid"), (StoredValue{REG_SZ, WideBytes(L"2")}));
}

TEST_F(RegistryTest, EmptyPathComponentsAreIgnored)
{
    Registry registry(m_file);
    HKEY created = Create(registry, L"\\A\\\\B\\");
    ASSERT_EQ(Set(registry, created, L"v", REG_DWORD, DwordBytes(1)), ERROR_SUCCESS);
    HKEY opened = Open(registry, L"A\\B");
    EXPECT_EQ(Read(registry, opened, L"v"), (StoredValue{REG_DWORD, DwordBytes(1)}));
    // A parser that kept the empty parts would show a nameless subkey here, beside or instead of
    // A.
    EXPECT_EQ(SubkeyNames(registry, HKEY_LOCAL_MACHINE), std::vector<std::wstring>{L"A"});
}

TEST_F(RegistryTest, NullAndEmptyValueNamesBothMeanTheDefaultValue)
{
    Registry registry(m_file);
    HKEY key = Create(registry, L"kxsfile");
    // Stored under a null name, read back and deleted under an empty one, then looked up under
    // null again, so both spellings are tried in both directions.
    ASSERT_EQ(Set(registry, key, nullptr, REG_SZ, WideBytes(L"seed")), ERROR_SUCCESS);
    EXPECT_EQ(Read(registry, key, L""), (StoredValue{REG_SZ, WideBytes(L"seed")}));
    EXPECT_EQ(registry.DeleteValue(key, L""), ERROR_SUCCESS);
    EXPECT_EQ(Read(registry, key, nullptr), std::nullopt);
}

// --- Query and enumeration buffers ----------------------------------------------------------

TEST_F(RegistryTest, QueryReportsTheSizeNeeded)
{
    Registry registry(m_file);
    HKEY key = Create(registry, L"Software\\STRAVO\\Config");
    const std::vector<BYTE> text = WideBytes(L"系统设置");
    ASSERT_EQ(Set(registry, key, L"accesspoint", REG_SZ, text), ERROR_SUCCESS);
    // Four characters and the terminator make five units, or 20 bytes with a four-byte wchar_t.
    // Sizes of values count bytes, not characters.
    const auto needed = static_cast<DWORD>(text.size());

    DWORD type = REG_NONE;
    DWORD size = 0;
    EXPECT_EQ(registry.QueryValue(key, L"accesspoint", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    // One byte too small is the tightest case that must still be refused.
    std::vector<BYTE> shortBuffer(needed - 1, 0xAA);
    size = static_cast<DWORD>(shortBuffer.size());
    type = REG_NONE;
    EXPECT_EQ(registry.QueryValue(key, L"accesspoint", &type, shortBuffer.data(), &size),
              ERROR_MORE_DATA);
    // Even though the call failed, size now holds the full length instead of the capacity passed
    // in, so a caller can allocate and ask again. The type is delivered as well.
    EXPECT_EQ(size, needed);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    std::vector<BYTE> exact(needed);
    size = needed;
    EXPECT_EQ(registry.QueryValue(key, L"accesspoint", nullptr, exact.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(exact, text);

    // A buffer without a size leaves the call no way to know its capacity, so it is refused before
    // anything is copied.
    EXPECT_EQ(registry.QueryValue(key, L"accesspoint", &type, exact.data(), nullptr),
              ERROR_INVALID_PARAMETER);
    // With no outputs at all the query is a plain test of whether the value exists.
    EXPECT_EQ(registry.QueryValue(key, L"accesspoint", nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(registry.QueryValue(key, L"missing", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, EnumerationFollowsCreationOrderAndEndsWithNoMoreItems)
{
    Registry registry(m_file);
    HKEY parent = Create(registry, L"Parent");
    // The children are created relative to the parent's handle, not to a root. Their names are in
    // neither alphabetical order nor its reverse, so a sorted enumeration would fail.
    for (const wchar_t* child : {L"zeta", L"Alpha", L"mid"})
        EXPECT_EQ(registry.CloseKey(Create(registry, child, parent)), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(registry, parent), (std::vector<std::wstring>{L"zeta", L"Alpha", L"mid"}));

    wchar_t name[8] = {};
    DWORD length = 5;  // "Alpha" needs six with its NUL
    EXPECT_EQ(registry.EnumKey(parent, 1, name, &length), ERROR_MORE_DATA);
    // The meaning of length depends on the status: after ERROR_MORE_DATA it counts the terminator,
    // giving 6 for "Alpha", while after success it leaves it out, giving 5.
    EXPECT_EQ(length, 6u);
    length = 6;
    EXPECT_EQ(registry.EnumKey(parent, 1, name, &length), ERROR_SUCCESS);
    EXPECT_EQ(length, 5u);
    EXPECT_STREQ(name, L"Alpha");
    length = 8;
    // Valid indexes are 0 to 2 for the three children, so 3 is the first one past the end.
    EXPECT_EQ(registry.EnumKey(parent, 3, name, &length), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(registry.EnumKey(parent, 0, nullptr, &length), ERROR_INVALID_PARAMETER);
}

// --- Deleting and stale handles -------------------------------------------------------------

TEST_F(RegistryTest, DeletedValueIsGoneAlsoAfterReload)
{
    {
        Registry registry(m_file);
        HKEY key = Create(registry, L"Software\\STRAVO");
        ASSERT_EQ(Set(registry, key, L"ProgramID", REG_SZ, WideBytes(L"1")), ERROR_SUCCESS);
        ASSERT_EQ(Set(registry, key, L"SubNum", REG_SZ, WideBytes(L"2")), ERROR_SUCCESS);
        EXPECT_EQ(registry.DeleteValue(key, L"subnum"), ERROR_SUCCESS);
        // The lower-case delete above already removed this value, so the original spelling finds
        // nothing.
        EXPECT_EQ(registry.DeleteValue(key, L"SubNum"), ERROR_FILE_NOT_FOUND);
    }
    Registry reader(m_file);
    HKEY key = Open(reader, L"Software\\STRAVO");
    // The reader works from the file alone, which shows that the deletion was saved and not just
    // applied in memory.
    EXPECT_EQ(Read(reader, key, L"SubNum"), std::nullopt);
    EXPECT_EQ(Read(reader, key, L"ProgramID"), (StoredValue{REG_SZ, WideBytes(L"1")}));
}

TEST_F(RegistryTest, DeletingAKeyTakesItsSubkeysAndStaleHandlesAnswerNotFound)
{
    Registry registry(m_file);
    HKEY child = Create(registry, L"Parent\\Child");
    ASSERT_EQ(Set(registry, child, L"v", REG_DWORD, DwordBytes(1)), ERROR_SUCCESS);
    EXPECT_EQ(registry.CloseKey(Create(registry, L"Parent\\Child\\Grandchild")), ERROR_SUCCESS);
    EXPECT_EQ(registry.CloseKey(Create(registry, L"Sibling")), ERROR_SUCCESS);

    // Removes Parent with Child and Grandchild below it, though none of them is empty and a handle
    // to Child is still open. The name matches in spite of its case.
    EXPECT_EQ(registry.DeleteKey(HKEY_LOCAL_MACHINE, L"PARENT"), ERROR_SUCCESS);
    EXPECT_EQ(registry.DeleteKey(HKEY_LOCAL_MACHINE, L"Parent"), ERROR_FILE_NOT_FOUND);

    DWORD size = 0;
    HKEY sub = nullptr;
    wchar_t name[8];
    DWORD length = 8;
    // The handle is still known to the registry but its key is gone, hence ERROR_FILE_NOT_FOUND
    // and not ERROR_INVALID_HANDLE. The calls that follow must agree on this for setting, creating
    // and enumerating.
    EXPECT_EQ(registry.QueryValue(child, L"v", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Set(registry, child, L"v", REG_DWORD, DwordBytes(2)), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(registry.CreateKey(child, L"New", &sub), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(registry.EnumKey(child, 0, name, &length), ERROR_FILE_NOT_FOUND);

    // A key made again under the same name is a new key; the stale handle stays stale.
    HKEY again = Create(registry, L"Parent\\Child");
    EXPECT_EQ(Read(registry, again, L"v"), std::nullopt);
    EXPECT_EQ(registry.QueryValue(child, L"v", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A stale handle still has to be closed, and that works once. Only afterwards is it unknown,
    // so the second close reports an invalid handle.
    EXPECT_EQ(registry.CloseKey(child), ERROR_SUCCESS);
    EXPECT_EQ(registry.CloseKey(child), ERROR_INVALID_HANDLE);

    Registry reader(m_file);
    // Parent came first originally. Since it was deleted and made again it now follows Sibling,
    // and the file keeps that order.
    EXPECT_EQ(SubkeyNames(reader, HKEY_LOCAL_MACHINE), (std::vector<std::wstring>{L"Sibling", L"Parent"}));
    EXPECT_EQ(reader.OpenKey(HKEY_LOCAL_MACHINE, L"Parent\\Child\\Grandchild", &sub),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, HandlesBelongToTheRegistryThatOpenedThem)
{
    Registry first(m_file);
    Registry second(m_dir / "other.reg");
    HKEY key = Create(first, L"A");
    DWORD size = 0;
    // Each registry knows only the handles it gave out. To the second one this handle is invalid,
    // not merely a key it cannot find.
    EXPECT_EQ(second.QueryValue(key, L"v", nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(second.CloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(first.QueryValue(nullptr, L"v", nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    // Closing a predefined root is accepted although no call opened it.
    EXPECT_EQ(first.CloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(first.CloseKey(key), ERROR_SUCCESS);
    // Compare with a handle whose key was deleted: that one answers not found, while a closed one
    // is invalid.
    EXPECT_EQ(first.QueryValue(key, L"v", nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

// --- The file on disk -----------------------------------------------------------------------

struct CorruptCase {
    const char* label;
    // The raw bytes put in the file before a Registry is built on it.
    std::string content;
};

class RegistryCorruptFileTest : public RegistryTest,
                                public ::testing::WithParamInterface<CorruptCase> {};

// Loading a bad file must lose nothing: the content moves to a free name beside the original, the
// problem is told through LoadProblem and stderr, and the registry is usable and empty from then
// on.
TEST_P(RegistryCorruptFileTest, IsMovedAsideReportedAndTheRegistryStartsEmpty)
{
    const std::string& content = GetParam().content;
    WriteText(m_file, content);
    // Occupies the first name the move would choose, which forces the numbered one. The older file
    // must not be overwritten, as the later check of its text shows.
    fs::path older = m_file;
    older += ".corrupt";
    WriteText(older, "an older bad file");
    fs::path aside = m_file;
    aside += ".corrupt.1";

    ::testing::internal::CaptureStderr();
    Registry registry(m_file);
    const std::string printed = ::testing::internal::GetCapturedStderr();

    const std::string problem = registry.LoadProblem();
    EXPECT_THAT(problem, HasSubstr(aside.string()));
    ASSERT_FALSE(problem.empty());
    // The first and last occurrence being the same means the message was not printed twice. Both
    // searches would also agree if it were missing, which the next check rules out.
    EXPECT_EQ(printed.find(problem), printed.rfind(problem)) << printed;
    EXPECT_THAT(printed, HasSubstr(problem));
    EXPECT_EQ(ReadText(aside), content);
    EXPECT_EQ(ReadText(older), "an older bad file");
    // The bad file was renamed, not copied, and nothing is written in its place until the first
    // change.
    EXPECT_FALSE(fs::exists(m_file));

    HKEY key = nullptr;
    EXPECT_EQ(registry.OpenKey(HKEY_LOCAL_MACHINE, L"A", &key), ERROR_FILE_NOT_FOUND);
    key = Create(registry, L"A");
    ASSERT_EQ(Set(registry, key, L"x", REG_DWORD, DwordBytes(9)), ERROR_SUCCESS);
    // Saving the new content must leave the file that was set aside untouched.
    EXPECT_EQ(ReadText(aside), content);

    Registry reader(m_file);
    EXPECT_EQ(reader.LoadProblem(), "");
    EXPECT_EQ(Read(reader, Open(reader, L"A"), L"x"), (StoredValue{REG_DWORD, DwordBytes(9)}));
}

// Each content breaks the format in a different way, and one bad line is enough to reject the
// whole file. An existing file of zero length counts as corrupt too, whereas a missing file is
// just an empty registry. The hex cases fail on a digit outside 0 to f and on a comma with no byte
// after it; the dword case has three digits where the writer puts eight. The 0xff byte cannot
// occur in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    RegistryFiles, RegistryCorruptFileTest,
    ::testing::Values(
        CorruptCase{"Empty", ""},
        CorruptCase{"NoHeader", "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:00000001\n"},
        CorruptCase{"UnknownLine", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\nx=1\n"},
        CorruptCase{"ValueBeforeAnyKey", "REGEDIT4\n\n\"x\"=dword:00000001\n"},
        CorruptCase{"UnknownRoot", "REGEDIT4\n\n[HKEY_USERS\\A]\n"},
        CorruptCase{"UnterminatedKeyLine", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A\n"},
        CorruptCase{"BadEscape", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"a\\nb\"\n"},
        CorruptCase{"CutInsideText", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"abc"},
        CorruptCase{"InvalidUtf8", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"\xff\"\n"},
        CorruptCase{"BadHexDigit", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex:01,0g\n"},
        CorruptCase{"TrailingComma", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex:01,\n"},
        CorruptCase{"ShortDword", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:123\n"},
        CorruptCase{"BadType", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex(z):01\n"}),
    [](const ::testing::TestParamInfo<CorruptCase>& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, FileIsPrivateAndItsFolderIsCreated)
{
    // Neither of the two folders exists yet, so the first save has to create both levels.
    const fs::path nested = m_dir / "config" / "tovalu" / "registry.reg";
    {
        Registry registry(nested);
        EXPECT_FALSE(fs::exists(nested.parent_path()));  // nothing written before a change
        ASSERT_EQ(registry.CloseKey(Create(registry, L"A")), ERROR_SUCCESS);
    }
    struct stat info {};
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
    // so 0600 means exactly owner read and write.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(nested.parent_path().c_str(), &info), 0);
    // The folder needs the execute bit to be entered, hence 0700 where the file has 0600.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // A finished save leaves no temporary file behind.
    EXPECT_TRUE(port::TemporaryFilesOf(nested).empty());

    // A file that was readable by others before becomes private with the next change, also when
    // a temporary file left by a crash is readable by others.
    WriteText(m_file, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n");
    // Sets the mode explicitly because the one a new file gets depends on the umask of the process
    // running the test.
    ASSERT_EQ(::chmod(m_file.c_str(), 0644), 0);
    // Named as a temporary file of m_file would be. If a save reused it with its old mode, the
    // rename would carry 0644 over to the registry file.
    const std::string leftover = m_file.string() + ".tmp";
    WriteText(leftover, "partial");
    ASSERT_EQ(::chmod(leftover.c_str(), 0644), 0);
    Registry registry(m_file);
    ASSERT_EQ(Set(registry, Open(registry, L"A"), L"x", REG_DWORD, DwordBytes(1)), ERROR_SUCCESS);
    ASSERT_EQ(::stat(m_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(RegistryTest, FailedSaveReportsWriteFaultAndKeepsTheChangeInMemory)
{
    // A regular file where the folder should be: no process, root included, can write there.
    WriteText(m_dir / "blocker", "");
    Registry registry(m_dir / "blocker" / "registry.reg");
    HKEY key = nullptr;
    ::testing::internal::CaptureStderr();
    // The status speaks of the save only. The key does exist in memory afterwards, as opening it
    // on the next line proves.
    EXPECT_EQ(registry.CreateKey(HKEY_LOCAL_MACHINE, L"A", &key), ERROR_WRITE_FAULT);
    key = Open(registry, L"A");
    EXPECT_EQ(Set(registry, key, L"x", REG_DWORD, DwordBytes(3)), ERROR_WRITE_FAULT);
    EXPECT_EQ(Set(registry, key, L"y", REG_DWORD, DwordBytes(4)), ERROR_WRITE_FAULT);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Read(registry, key, L"x"), (StoredValue{REG_DWORD, DwordBytes(3)}));
    // The same failure is said once, not at every save (settings save every few seconds).
    const std::size_t first = printed.find("registry: ");
    ASSERT_NE(first, std::string::npos);
    // Searching from one past the first hit finds any second message. Three saves have failed by
    // now, yet only one may be reported.
    EXPECT_EQ(printed.find("registry: ", first + 1), std::string::npos) << printed;
}

TEST_F(RegistryTest, UnreadableFileIsReportedAndNeverOverwritten)
{
    fs::create_directory(m_file);  // a folder in place of the file cannot be read
    Registry registry(m_file);
    EXPECT_THAT(registry.LoadProblem(), HasSubstr(m_file.string()));
    HKEY key = nullptr;
    // Refuses to save because the content on disk was never read; a save now would replace data
    // the registry does not know.
    EXPECT_EQ(registry.CreateKey(HKEY_LOCAL_MACHINE, L"A", &key), ERROR_WRITE_FAULT);
    EXPECT_TRUE(fs::is_directory(m_file));
}

// Four threads change one registry without any locking of their own. The reader must then find all
// 80 values, so neither the tree nor a save may lose a concurrent change.
TEST_F(RegistryTest, ConcurrentSettersLeaveAConsistentFile)
{
    constexpr int kThreads = 4;
    constexpr int kValuesPerThread = 20;
    {
        Registry registry(m_file);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&registry, t] {
                for (int v = 0; v < kValuesPerThread; ++v) {
                    HKEY key = nullptr;
                    // Whichever thread comes first creates the key and the others open it, each
                    // getting its own handle. A failed ASSERT leaves only this lambda, so the
                    // remaining threads carry on.
                    ASSERT_EQ(registry.CreateKey(HKEY_LOCAL_MACHINE, L"Shared", &key), ERROR_SUCCESS);
                    const std::wstring name = L"t" + std::to_wstring(t) + L"v" + std::to_wstring(v);
                    // Unique for each pair because v stays below 1000: thread 3 with v 19 stores
                    // 3019. A value that ended up under the wrong name would be noticed.
                    const DWORD number = static_cast<DWORD>(t * 1000 + v);
                    EXPECT_EQ(registry.SetValue(key, name.c_str(), REG_DWORD,
                                                reinterpret_cast<const BYTE*>(&number), sizeof number),
                              ERROR_SUCCESS);
                    EXPECT_EQ(registry.CloseKey(key), ERROR_SUCCESS);
                }
            });
        }
        // The threads hold a reference to registry, so they must finish before the block ends and
        // destroys it.
        for (auto& thread : threads)
            thread.join();
    }
    Registry reader(m_file);
    ASSERT_EQ(reader.LoadProblem(), "");
    HKEY key = Open(reader, L"Shared");
    for (int t = 0; t < kThreads; ++t) {
        for (int v = 0; v < kValuesPerThread; ++v) {
            const std::wstring name = L"t" + std::to_wstring(t) + L"v" + std::to_wstring(v);
            EXPECT_EQ(Read(reader, key, name.c_str()),
                      (StoredValue{REG_DWORD, DwordBytes(static_cast<DWORD>(t * 1000 + v))}));
        }
    }
}

// --- Batches: several changes, one save ------------------------------------------------------

TEST_F(RegistryTest, ABatchWritesItsChangesWithOneSaveWhenItEnds)
{
    Registry registry(m_file);
    // A running expectation: it is raised by one at each point where exactly one save should have
    // happened, and compared unchanged where none should.
    std::uint64_t writes = registry.FileWrites();
    {
        port::RegistryBatch batch(registry);
        HKEY key = Create(registry, L"Software\\STRAVO\\Config");
        for (const wchar_t* name : {L"buffersize", L"blocksize", L"drawmode", L"gone"})
            EXPECT_EQ(Set(registry, key, name, REG_DWORD, DwordBytes(7)), ERROR_SUCCESS) << name;
        // Set and removed within the same batch, so this value must not show up in the saved file.
        EXPECT_EQ(registry.DeleteValue(key, L"gone"), ERROR_SUCCESS);
        {
            // An inner batch leaves the save to the outer one.
            port::RegistryBatch inner(registry);
            EXPECT_EQ(Set(registry, key, L"accesspoint", REG_SZ, WideBytes(L"CMNET")), ERROR_SUCCESS);
            // Success here says only that nothing went wrong so far. The changes are still
            // unsaved, as the unchanged count and the missing file show next.
            EXPECT_EQ(inner.Finish(), ERROR_SUCCESS);
        }
        EXPECT_EQ(registry.FileWrites(), writes);
        EXPECT_FALSE(fs::exists(m_file)) << "written before the batch ended";
        EXPECT_EQ(batch.Finish(), ERROR_SUCCESS);
        // Finishing again is harmless: it succeeds and, as the count below shows, does not write a
        // second time.
        EXPECT_EQ(batch.Finish(), ERROR_SUCCESS);
        EXPECT_EQ(registry.FileWrites(), ++writes);
        EXPECT_EQ(registry.CloseKey(key), ERROR_SUCCESS);
    }
    // The batch object has now been destroyed as well, and since it was already finished its
    // destructor adds no save.
    EXPECT_EQ(registry.FileWrites(), writes) << "a finished batch saves once";
    {
        Registry reader(m_file);
        HKEY key = Open(reader, L"Software\\STRAVO\\Config");
        EXPECT_EQ(Read(reader, key, L"drawmode"), (StoredValue{REG_DWORD, DwordBytes(7)}));
        EXPECT_EQ(Read(reader, key, L"accesspoint"), (StoredValue{REG_SZ, WideBytes(L"CMNET")}));
        EXPECT_EQ(Read(reader, key, L"gone"), std::nullopt);
    }

    // A batch that changes nothing writes nothing; one ended by going away still saves.
    { port::RegistryBatch unchanged(registry); }
    EXPECT_EQ(registry.FileWrites(), writes);
    {
        port::RegistryBatch batch(registry);
        Set(registry, Open(registry, L"Software\\STRAVO\\Config"), L"leftscreen", REG_DWORD, DwordBytes(1));
    }
    // Nobody called Finish on that batch, so its destructor made this save. A failure there has no
    // status to return, which is why callers that need the result call Finish.
    EXPECT_EQ(registry.FileWrites(), ++writes);
    Registry reader(m_file);
    EXPECT_EQ(Read(reader, Open(reader, L"Software\\STRAVO\\Config"), L"leftscreen"),
              (StoredValue{REG_DWORD, DwordBytes(1)}));

    // Outside a batch each change is saved at once again.
    Set(registry, Open(registry, L"Software\\STRAVO\\Config"), L"bklighton", REG_DWORD, DwordBytes(1));
    EXPECT_EQ(registry.FileWrites(), ++writes);
}

TEST_F(RegistryTest, AnotherThreadsChangeIsSavedAtOnceDuringABatch)
{
    Registry registry(m_file);
    // Created before the batch opens, so this key is already in the file and the counts below
    // concern the two values only.
    HKEY key = Create(registry, L"A");
    port::RegistryBatch batch(registry);
    EXPECT_EQ(Set(registry, key, L"batched", REG_DWORD, DwordBytes(1)), ERROR_SUCCESS);
    const std::uint64_t writes = registry.FileWrites();
    // Starts as an error so that a thread that never stored its result cannot pass for a success.
    LONG otherStatus = ERROR_INVALID_HANDLE;
    // A batch holds back saves only for the thread that opened it. Joining at once makes the other
    // thread's change complete before the checks, while the batch is still open.
    std::thread([&] { otherStatus = Set(registry, key, L"other", REG_DWORD, DwordBytes(2)); }).join();
    EXPECT_EQ(otherStatus, ERROR_SUCCESS);
    EXPECT_EQ(registry.FileWrites(), writes + 1);
    {
        Registry reader(m_file);
        EXPECT_EQ(Read(reader, Open(reader, L"A"), L"other"), (StoredValue{REG_DWORD, DwordBytes(2)}));
    }
    EXPECT_EQ(batch.Finish(), ERROR_SUCCESS);
    // The other thread's save does not end the batch: Finish still makes a save of its own, the
    // second since the count was taken.
    EXPECT_EQ(registry.FileWrites(), writes + 2);
}

TEST_F(RegistryTest, ABatchAnswersWithItsSavesFailure)
{
    const struct {
        const char* what;
        // Prepares the obstacle inside dir and returns the registry path to use, so that each case
        // can build its own kind of failure.
        std::function<fs::path(const fs::path& dir)> place;
    } cases[] = {
        // A regular file where the folder should be: no process, root included, can write there.
        {"folder blocked", [](const fs::path& dir) {
             WriteText(dir / "blocker", "");
             return dir / "blocker" / "registry.reg";
         }},
        {"file unreadable", [](const fs::path& dir) {
             // The registry path is itself a folder, so loading fails and the registry must refuse
             // to save over it.
             fs::create_directory(dir / "folder.reg");
             return dir / "folder.reg";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScopedTempDir dir;
        Registry registry(c.place(dir.path()));
        port::RegistryBatch batch(registry);
        // Create expects success even though nothing can be written here: inside a batch the save,
        // and so its failure, is put off until Finish.
        HKEY key = Create(registry, L"A");
        EXPECT_EQ(Set(registry, key, L"x", REG_DWORD, DwordBytes(3)), ERROR_SUCCESS);
        EXPECT_EQ(batch.Finish(), ERROR_WRITE_FAULT);
        // The failed save does not roll the change back; memory keeps it.
        EXPECT_EQ(Read(registry, key, L"x"), (StoredValue{REG_DWORD, DwordBytes(3)}));
        EXPECT_EQ(registry.CloseKey(key), ERROR_SUCCESS);
    }
}

// A full disk, as a file-size limit with the player's signal set-up makes one: each kind of
// failure is said once, naming the file, and said again only after a save has succeeded.
TEST_F(RegistryTest, ASaveFailureIsSaidOncePerKindAndAgainAfterASave)
{
    // Room for the captured lines (limited too) and a small file, none for a big value.
    constexpr std::size_t kLimit = 2000;
    // 2001 units of four bytes are 8004 bytes, and hex text needs more than two characters for
    // each. The file is far above the limit while one such value is in the registry.
    const std::vector<BYTE> big = WideBytes(std::wstring(kLimit, L'x'));
    std::string said;
    testsupport::ChildEnd end;
    {
        porttest::CapturedOutput captured(m_dir / "stderr.txt");
        // The size limit applies to a whole process and stays in force, so the steps run in a
        // child. It sends its statuses back as text, and its stderr goes to a file that the parent
        // reads afterwards.
        end = testsupport::RunInChild([&](const testsupport::ChildReport& report) {
            // Has to come before the first oversized write. By default the signal raised for
            // passing the limit ends the process, and then no error would be left to report.
            port::FailWritesPastFileSizeLimit();
            Registry registry(m_file);
            HKEY key = nullptr;
            registry.CreateKey(HKEY_LOCAL_MACHINE, L"A", &key);
            testsupport::LimitFileSize(kLimit);
            // Adds one status and a space to the report, so the parent sees the outcomes in order
            // as a single string.
            const auto step = [&](LONG status) { report(std::to_string(status) + " "); };
            step(Set(registry, key, L"a", REG_BINARY, big));  // said
            step(Set(registry, key, L"b", REG_BINARY, big));
            // Fails again although a value was removed, because b is still in memory and a save
            // writes the whole registry.
            step(registry.DeleteValue(key, L"a"));
            step(registry.DeleteValue(key, L"b"));  // saved
            step(Set(registry, key, L"c", REG_BINARY, big));  // said again
            // A folder in the file's place: the rename fails, a new kind.
            fs::remove(m_file);
            // With c deleted the content is small enough to write, so the save now gets as far as
            // the rename, which cannot replace a folder with a file.
            fs::create_directory(m_file);
            step(registry.DeleteValue(key, L"c"));  // said
            step(Set(registry, key, L"d", REG_DWORD, DwordBytes(1)));
            // Fails for size again but prints nothing: that kind was already reported since the
            // last successful save, and the rename failure in between does not reset it.
            step(Set(registry, key, L"e", REG_BINARY, big));
        });
        said = captured.Text();
    }
    ASSERT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << "status " << end.status;
    // 29 is ERROR_WRITE_FAULT. The single 0 is the fourth step, where the last big value was
    // deleted and the file fitted again.
    EXPECT_EQ(end.report, "29 29 29 0 29 29 29 29 ");
    const std::string full = "registry: cannot write " + m_file.string() + ": " + std::strerror(EFBIG) + "\n";
    // The size message appears twice, once before and once after the successful save, and the
    // rename message once. Comparing the whole text also rules out any other output.
    EXPECT_EQ(said, full + full + "registry: cannot rename over " + m_file.string() + ": " + std::strerror(EISDIR) + "\n");
    // Failed saves, whether stopped in the write or at the rename, must remove their temporary
    // file.
    EXPECT_TRUE(port::TemporaryFilesOf(m_file).empty());
}

// --- The process-wide registry --------------------------------------------------------------

class RegistryGlobalTest : public RegistryTest {
protected:
    // The global registry outlives the test, so it has to let go of m_file. This destructor runs
    // before the base class removes the temporary folder, and it runs after a failed test too.
    ~RegistryGlobalTest() override { Registry::SetGlobalFile({}); }
};

TEST_F(RegistryGlobalTest, FreeFunctionsWorkOnTheGlobalFile)
{
    Registry::SetGlobalFile(m_file);
    EXPECT_EQ(Registry::Global().File(), m_file);

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SoftWare\\STRAVO", &key), ERROR_SUCCESS);
    const std::vector<BYTE> id = WideBytes(L"{0A1B}");
    ASSERT_EQ(RegSetValueExW(key, L"ProgramID", REG_SZ, id.data(), static_cast<DWORD>(id.size())),
              ERROR_SUCCESS);
    wchar_t text[16] = {};
    // In bytes, as values are measured: 16 units of four bytes make 64. The key enumeration below
    // takes its length in characters instead, hence 16.
    DWORD size = sizeof text;
    DWORD type = REG_NONE;
    EXPECT_EQ(RegQueryValueExW(key, L"programid", &type, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, L"{0A1B}");
    DWORD length = 16;
    EXPECT_EQ(RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, text, &length), ERROR_SUCCESS);
    EXPECT_STREQ(text, L"SoftWare");

    // A separate Registry on the same path proves that the free functions reached the file and not
    // just the global object's memory.
    Registry reader(m_file);
    EXPECT_EQ(Read(reader, Open(reader, L"Software\\STRAVO"), L"ProgramID"),
              (StoredValue{REG_SZ, id}));

    // Pointing the global registry elsewhere leaves handles into the old file stale.
    Registry::SetGlobalFile(m_dir / "other.reg");
    // The handle is still known after the switch but no longer leads to a key, so it behaves like
    // the handle of a deleted key and can be closed as usual.
    EXPECT_EQ(RegQueryValueExW(key, L"ProgramID", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The new file has no such key. Finding it would mean that the old tree was carried over.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SoftWare\\STRAVO", &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SoftWare"), ERROR_FILE_NOT_FOUND);
}

}  // namespace
