// Files whose names are not plain ASCII (or not UTF-8 at all) play through the playfile tool as
// any other file does, in the C locale and in a UTF-8 one.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/media/file_name_cases.h"
#include "tests/media/media_fixtures.h"
#include "tests/media/playfile_runner.h"
#include "tests/support/temp_dir.h"

namespace {

using mediatest::FileNameCase;
using mediatest::JsonNumber;

// LC_ALL for the tool the test starts; the old value comes back at the end.
class ScopedLocaleEnv {
public:
    explicit ScopedLocaleEnv(const std::string& locale)
    {
        if (const char* old = std::getenv("LC_ALL"))
            m_old = old;
        ::setenv("LC_ALL", locale.c_str(), 1);
    }
    ~ScopedLocaleEnv()
    {
        if (m_old)
            ::setenv("LC_ALL", m_old->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }
    ScopedLocaleEnv(const ScopedLocaleEnv&) = delete;
    ScopedLocaleEnv& operator=(const ScopedLocaleEnv&) = delete;

private:
    std::optional<std::string> m_old;
};

using NameAndLocale = std::tuple<FileNameCase, std::string>;

class PlayfileFileNameTest : public ::testing::TestWithParam<NameAndLocale> {};

TEST_P(PlayfileFileNameTest, PlaysToTheEndWithPicturesAndSound)
{
    if (!std::filesystem::exists(mediatest::PlayfilePath()))
        GTEST_SKIP() << "playfile is not built";
    const auto& [name, locale] = GetParam();
    const ScopedLocaleEnv localeEnv(locale);
    testsupport::ScopedTempDir dir;
    const auto clip = mediatest::CopyFixtureAs(mediatest::Fixture::Mp4MoovFirst, dir.path(), name);
    const std::string json = mediatest::RunPlayfile(clip, dir);
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
    EXPECT_GT(JsonNumber(json, "frames_drawn"), 0) << json;
    EXPECT_GT(JsonNumber(json, "audio_bytes"), 0) << json;
}

std::string CaseName(const ::testing::TestParamInfo<NameAndLocale>& info)
{
    std::string name = std::get<0>(info.param).label;
    for (const char c : std::get<1>(info.param))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Names, PlayfileFileNameTest,
                         ::testing::Combine(::testing::ValuesIn(mediatest::FileNameCases()),
                                            ::testing::Values(std::string("C"), std::string("C.UTF-8"))),
                         CaseName);

}  // namespace
