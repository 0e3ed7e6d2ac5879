// The stores' shared file handling: scrambled round trips, what a load makes of a bad file, the
// nesting guard, saturating numbers and which files a store may delete.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "port/win32/atomic_file.h"
#include "port/win32/folders.h"
#include "service/stores/store_file.h"
#include "service/stores/store_paths.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using store::LoadOutcome;

TEST(StoreFileTest, SavedDocumentsAreScrambledPrivateAndLoadBack)
{
    testsupport::ScopedTempDir dir;
    const fs::path file = dir / "sub" / "store.xml";
    TiXmlDocument document;
    ASSERT_TRUE(store::ParseXml("<morva><item a=\"假期 café &amp; x\"/></morva>", document));
    std::string error;
    ASSERT_TRUE(store::SaveScrambledXml(file, document, error)) << error;

    const std::string onDisk = testsupport::ReadText(file);
    EXPECT_EQ(onDisk.find("morva"), std::string::npos) << "the file is not plain XML";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(port::TemporaryFilesOf(file).empty());

    const store::LoadResult loaded = store::LoadScrambledXml(file, 1 << 20);
    ASSERT_EQ(loaded.outcome, LoadOutcome::Loaded) << loaded.problem;
    TiXmlDocument again;
    ASSERT_TRUE(store::ParseXml(loaded.text, again));
    EXPECT_STREQ(again.RootElement()->FirstChildElement("item")->Attribute("a"), "假期 café & x");
}

TEST(StoreFileTest, LoadingAStoreClearsTheTemporaryFileACutSaveLeft)
{
    testsupport::ScopedTempDir dir;
    const fs::path file = dir / "kxRecmdItems.dat";
    TiXmlDocument document;
    ASSERT_TRUE(store::ParseXml("<morva/>", document));
    std::string error;
    ASSERT_TRUE(store::SaveScrambledXml(file, document, error)) << error;
    // What a kill during the save of an earlier version, or of an ended process, leaves.
    const fs::path earlier = file.string() + ".tmp";
    testsupport::WriteText(earlier, "partial");
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const fs::path ended = port::TemporaryNamePrefix(file) + std::to_string(child) + "-abcdef";
    testsupport::WriteText(dir / ended, "partial");

    EXPECT_EQ(store::LoadScrambledXml(file, 1 << 20).outcome, LoadOutcome::Loaded);
    EXPECT_TRUE(port::TemporaryFilesOf(file).empty());
}

TEST(StoreFileTest, LoadOutcomesAndTheReasonsGiven)
{
    struct Case {
        const char* name;
        std::string plain;  // scrambled before it is written
        std::size_t maxBytes;
        LoadOutcome expected;
        const char* problem;  // part of the reason given for a file moved aside
    };
    std::string deep;
    for (int i = 0; i < 40; ++i)
        deep += "<a>";
    const Case cases[] = {
        {"plain", "<morva/>", 1024, LoadOutcome::Loaded, ""},
        {"crlf", "<morva>\r\n<a x=\"1\"/>\r</morva>", 1024, LoadOutcome::Loaded, ""},
        // What an earlier save made of a declaration holding "&gt;" or "&quot;".
        {"declaration with '>' in a value", "<?xml version=\"1.0>\" encoding=\"utf-8\" ?><morva/>", 1024,
         LoadOutcome::Loaded, ""},
        {"declaration with a stray quote", "<?xml version=\"1.0\"\" encoding=\"utf-8\" ?><morva/>", 1024,
         LoadOutcome::Loaded, ""},
        {"not xml", "this is not a document", 1024, LoadOutcome::MovedAside, ": no root element"},
        {"no root", "", 1024, LoadOutcome::MovedAside, ": no root element"},
        {"only a comment", "<!-- a note -->", 1024, LoadOutcome::MovedAside, ": no root element"},
        {"broken end tag", "<morva>\n  <a></b>\n</morva>", 1024, LoadOutcome::MovedAside,
         ": Error reading end tag at line 2, column 6"},
        {"bad attribute", "<morva><a x=\"1\"y/></morva>", 1024, LoadOutcome::MovedAside,
         ": Error reading Attributes at line 1, column 17"},
        {"too deep", deep, 1 << 20, LoadOutcome::MovedAside, ": nested deeper than 32"},
        {"too large", "<morva>" + std::string(5000, 'x') + "</morva>", 1024, LoadOutcome::MovedAside,
         " is larger than 1024 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedTempDir dir;
        const fs::path file = dir / "store.xml";
        std::string error;
        ASSERT_TRUE(store::SaveScrambledText(file, c.plain, error)) << error;
        const store::LoadResult loaded = store::LoadScrambledXml(file, c.maxBytes);
        EXPECT_EQ(loaded.outcome, c.expected) << loaded.problem;
        if (c.expected == LoadOutcome::MovedAside) {
            EXPECT_FALSE(fs::exists(file));
            EXPECT_TRUE(fs::exists(file.string() + ".corrupt"));
            EXPECT_EQ(loaded.problem, file.string() + c.problem + "; kept as " + file.string() + ".corrupt");
        }
        if (c.expected == LoadOutcome::Loaded) {
            EXPECT_EQ(loaded.text.find('\r'), std::string::npos);
            EXPECT_EQ(loaded.problem, "");
        }
    }
}

// The parser reads a declaration's values decoded and prints them back as they are: a store
// writes its own declaration, so what it saved always reads back.
TEST(StoreFileTest, SavedDocumentsBeginWithTheStoresOwnDeclaration)
{
    for (const char* declaration : {"<?xml version=\"1.0&gt;\" encoding=\"utf-8\" ?>",
                                     "<?xml version=\"1.0\" encoding=\"&quot;\" standalone='&#62;&lt;'?>", ""}) {
        SCOPED_TRACE(declaration);
        testsupport::ScopedTempDir dir;
        const fs::path file = dir / "store.xml";
        // Parsed as the parser does by itself, so the declaration is a node of the document.
        TiXmlDocument document;
        document.Parse((std::string(declaration) + "<morva><?xml version=\"&gt;\"?><item a=\"1\"/></morva>").c_str());
        ASSERT_FALSE(document.Error()) << document.ErrorDesc();
        std::string error;
        ASSERT_TRUE(store::SaveScrambledXml(file, document, error)) << error;

        const store::LoadResult loaded = store::LoadScrambledXml(file, 1 << 20);
        ASSERT_EQ(loaded.outcome, LoadOutcome::Loaded) << loaded.problem;
        EXPECT_EQ(loaded.text, "<?xml version=\"1.0\" encoding=\"utf-8\" ?><morva><item a=\"1\" /></morva>");
    }
}

TEST(StoreFileTest, MissingFilesAndThingsThatAreNotFiles)
{
    testsupport::ScopedTempDir dir;
    EXPECT_EQ(store::LoadScrambledXml(dir / "none.xml", 1024).outcome, LoadOutcome::Missing);
    EXPECT_EQ(store::LoadScrambledXml(dir / "no" / "folder.xml", 1024).outcome, LoadOutcome::Missing);

    const fs::path folder = dir / "folder.xml";
    fs::create_directory(folder);
    EXPECT_EQ(store::LoadScrambledXml(folder, 1024).outcome, LoadOutcome::Unreadable);
    EXPECT_TRUE(fs::exists(folder)) << "an unreadable path is left where it is";

    const fs::path fifo = dir / "fifo.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(store::LoadScrambledXml(fifo, 1024).outcome, LoadOutcome::Unreadable) << "and it never blocks";
}

TEST(StoreFileTest, NestingDepth)
{
    struct Case {
        const char* text;
        int maxDepth;
        bool within;
    };
    const Case cases[] = {
        {"<a><b><c/></b></a>", 3, true},
        {"<a><b><c/></b></a>", 2, false},
        {"<a><b><c></c></b></a>", 2, false},
        {"<?xml version=\"1.0\"?><a><!-- <b><c><d> --><b/></a>", 2, true},
        {"<a><![CDATA[<b><c><d>]]></a>", 1, true},
        {"<a x=\"<b><c>\" y='>'><b/></a>", 2, true},
        {"<!DOCTYPE a><a></a>", 1, true},
        {"<a><b><c>", 2, false},
        // The parser keeps stray end tags at the top level: they must not make room for more.
        {"</x></x></x><a><b><c></c></b></a>", 2, false},
        {"<a><b></b></a></a></a><c><d></d></c>", 2, true},
        // An instruction ends at its first '>', quoted or not.
        {"<?pi a=\"><b><c><d>\" ?><a/>", 2, false},
        {"<?pi a=\"><b>\" ?><a/>", 2, true},
        {"<?xml version=\"1.0\" encoding='utf-8'?><a><b/></a>", 2, true},
        // A declaration never counts, whatever its values hold; it never holds a '<'.
        {"<?xml version=\"1.0>\" encoding=\"utf-8\" ?><a><b/></a>", 2, true},
        {"<?xml version=\"1.0\"\" encoding=\"utf-8\" ?><a><b/></a>", 2, true},
        {"<?XML version='<a><b><c>' ?><d/>", 2, false},
        // A comment ends at the first "-->" after its "<!--".
        {"<!--> <a x=\"--><b><c><d></d></c></b>\">", 2, false},
        {"<!---> <a x=\"--><b><c><d></d></c></b>\">", 2, false},
        // '<' before anything but a name starts an unknown node, which ends at its first '>'.
        {"<'x=\"><a><b><c/></b></a>\">", 2, false},
        {"<1><a><b/></a>", 2, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XmlDepthWithin(c.text, c.maxDepth), c.within) << c.text;
}

// The depth guard and the parser read a text alike, a declaration wherever it stands included,
// and no declaration decides whether the document is read.
TEST(StoreFileTest, DeclarationsNeverDecideTheDocument)
{
    struct Case {
        const char* text;
        const char* outline;  // the elements as parsed
        int depth;            // their nesting
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"utf-8\" ?><a><b/></a>", "a(b)", 2},
        {"<?xml version ?><a><b/></a>", "a(b)", 2},
        {"<?xml version=1.0\" ?><a/>", "a", 1},
        {"<?xml encoding=\"&#x;\"?><a/>", "a", 1},
        {"<?xml version=\"1.0\"><a/>", "a", 1},
        {"<?xml version=\"1.0\" <a><b/></a>", "a(b)", 2},
        {"<?xml version=\"1.0>\" encoding=\"utf-8\" ?><a/>", "a", 1},
        {"<?xml version=\"<a>\" ?></a>", "a", 1},
        {"<!-- <?xml version=\"\" --><a x=\"<?xml \"><?xml-stylesheet ?><b/><?XmL?></a>", "a(b)", 2},
        {"<a><?xml version=\"1.0\"\n\"?>\n<b><c/></b></a>", "a(b(c))", 3},
    };
    const std::function<std::string(const TiXmlNode&)> outline = [&](const TiXmlNode& node) {
        std::string out;
        for (const TiXmlNode* child = node.FirstChild(); child; child = child->NextSibling()) {
            EXPECT_EQ(child->ToDeclaration(), nullptr) << "a declaration node in " << node.Value();
            if (const TiXmlElement* element = child->ToElement()) {
                out += out.empty() ? "" : ",";
                out += element->ValueStr();
                const std::string inner = outline(*element);
                if (!inner.empty())
                    out += "(" + inner + ")";
            }
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TiXmlDocument document;
        EXPECT_TRUE(ParseXmlText(c.text, document)) << document.ErrorDesc();
        EXPECT_EQ(outline(document), c.outline);
        EXPECT_TRUE(XmlDepthWithin(c.text, c.depth));
        EXPECT_FALSE(XmlDepthWithin(c.text, c.depth - 1));
    }
}

TEST(StoreFileTest, ParsingReadsOnlyTheGivenText)
{
    // A UTF-8 lead byte at the very end once made the parser step over the end of the text (the
    // address sanitizer build shows such a read).
    const std::string buffer = "<a>x\xE7</a><b/>";
    for (const std::size_t length : {std::size_t{5}, std::size_t{4}}) {
        TiXmlDocument document;
        EXPECT_FALSE(ParseXmlText(std::string_view(buffer).substr(0, length), document));
    }
    TiXmlDocument document;
    ASSERT_TRUE(ParseXmlText(std::string_view("<a>\xE7\xA5\x9E</a>\0<b/>", 20), document))
        << "the text ends at its first NUL";
    EXPECT_STREQ(document.RootElement()->GetText(), "\xE7\xA5\x9E");
    EXPECT_EQ(document.RootElement()->NextSiblingElement(), nullptr);

    // A lead byte before a closing quote no longer swallows the quote; a byte order mark is skipped.
    TiXmlDocument quoted;
    ASSERT_TRUE(ParseXmlText("\xEF\xBB\xBF<a b=\"x\xC9\"><c/></a>", quoted));
    EXPECT_STREQ(quoted.RootElement()->Attribute("b"), "x\xC9");
    EXPECT_NE(quoted.RootElement()->FirstChildElement("c"), nullptr);
}

TEST(StoreFileTest, NumbersSaturate)
{
    struct Case {
        const char* text;
        std::int32_t value;
    };
    const Case cases[] = {{"0", 0},           {"42", 42},          {" -7x", -7},
                          {"", 0},            {"abc", 0},          {"2147483647", INT32_MAX},
                          {"2147483648", INT32_MAX}, {"4294967297", INT32_MAX}, {"-2147483648", INT32_MIN},
                          {"-99999999999999999999", INT32_MIN}};
    for (const Case& c : cases)
        EXPECT_EQ(store::SaturatedInt32(c.text), c.value) << c.text;
    EXPECT_EQ(store::SaturatedInt32(nullptr), 0);
}

TEST(StorePathsTest, OnlySeedFilesDirectlyInTheSeedFolderMayBeDeleted)
{
    testsupport::ScopedTempDir dir;
    port::SetProgramFolder(port::FolderKind::Data, dir / "data");
    const fs::path seeds = store::SeedFolder();
    fs::create_directories(seeds / "sub");
    const auto touch = [](const fs::path& file) { std::ofstream(file) << "x"; };
    touch(seeds / "1.kxs");
    touch(seeds / "sub" / "2.kxs");
    touch(seeds / "3.txt");
    touch(dir / "outside.kxs");
    touch(dir / "thesis.odt");
    fs::create_symlink(dir / "thesis.odt", seeds / "link.kxs");

    struct Case {
        fs::path file;
        bool removable;
    };
    const Case cases[] = {
        {seeds / "1.kxs", true},
        {seeds / "sub" / ".." / "1.kxs", true},   // another spelling of the same folder
        {seeds / "link.kxs", true},               // the link goes, never its target
        {seeds / "sub" / "2.kxs", false},
        {seeds / "3.txt", false},
        {dir / "outside.kxs", false},
        {dir / "thesis.odt", false},
        {seeds / "missing.kxs", false},
        {"1.kxs", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store::IsRemovableSeedFile(c.file), c.removable) << c.file;
    port::SetProgramFolder(port::FolderKind::Data, {});
}

}  // namespace
