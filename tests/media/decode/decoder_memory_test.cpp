// Memory behind the H.264 decoder's callbacks: picture stores in mappings offered for huge pages,
// everything else from malloc, each block usable to its last byte and given back whole.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "h264/avcdec.h"
#include "media/decode/decoder_memory.h"

namespace {

using decoding::AllocateDecoderBlock;
using decoding::DecoderBlockSize;
using decoding::FreeDecoderBlock;

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
std::string VmFlagsOf(const void* address)
{
    const auto target = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        // A mapping's header line starts with "start-end" in hex and has its first colon in the
        // device number, after the first space. An attribute line such as "Size: 4 kB" has the
        // colon before the space, so it fails this test and leaves the current mapping unchanged.
        if (head >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            // The end address is exclusive: it already belongs to whatever is mapped next.
            inside = target >= start && target < end;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return {};
}

struct BlockCase {
    const char* name;
    std::size_t size;
    std::int32_t kind;
};

TEST(DecoderMemoryTest, EveryBlockIsAlignedWholeAndGivenBack)
{
    // The odd sizes matter: the last one is 15667200 + 63 bytes, and the size reported must be
    // that number, not one rounded up to a page.
    const BlockCase cases[] = {
        {"small table", 100, AVCDEC_MEM_DECODER},
        {"large table", std::size_t{3} << 20, AVCDEC_MEM_SLICE_GROUP_MAP},
        {"one-byte store", 1, AVCDEC_MEM_FRAME},
        {"QCIF stores", 176 * 144 * 3 / 2 * 17, AVCDEC_MEM_FRAME},
        {"exactly one huge page", std::size_t{2} << 20, AVCDEC_MEM_FRAME},
        {"1080p stores", std::size_t{1920} * 1088 * 3 / 2 * 5 + 63, AVCDEC_MEM_FRAME},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto* block = static_cast<unsigned char*>(AllocateDecoderBlock(c.size, c.kind));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
        EXPECT_EQ(DecoderBlockSize(block), c.size);
        // Writes every byte, so a block shorter than asked would be hit here and not only at its
        // edges.
        std::memset(block, 0x5A, c.size);
        EXPECT_EQ(block[c.size - 1], 0x5A);
        FreeDecoderBlock(block);
    }
    FreeDecoderBlock(nullptr);
}

TEST(DecoderMemoryTest, OnlyTheStoresOfHdPicturesAreOfferedForHugePages)
{
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    // The 640x480 stores take 3225600 bytes, more than one 2 MiB page, and still must not be
    // offered. The table is larger than the 1080p stores, so only its kind can rule it out.
    const BlockCase cases[] = {
        {"1080p stores", std::size_t{1920} * 1088 * 3 / 2 * 5, AVCDEC_MEM_FRAME},
        {"640x480 stores", std::size_t{640} * 480 * 3 / 2 * 7, AVCDEC_MEM_FRAME},
        {"a table as large as HD stores", std::size_t{16} << 20, AVCDEC_MEM_SLICE_GROUP_MAP},
    };
    const bool offered[] = {true, false, false};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        void* block = AllocateDecoderBlock(cases[i].size, cases[i].kind);
        ASSERT_NE(block, nullptr);
        // Looks up the last byte, so the advice must reach the mapping that holds the end of the
        // block.
        const std::string flags = VmFlagsOf(static_cast<char*>(block) + cases[i].size - 1);
        ASSERT_FALSE(flags.empty()) << "no VmFlags in /proc/self/smaps";
        // The kernel writes hg for a mapping advised to use huge pages; the leading space makes it
        // match at the start of a flag.
        EXPECT_EQ(flags.find(" hg") != std::string::npos, offered[i]) << flags;
        FreeDecoderBlock(block);
    }
}

TEST(DecoderMemoryTest, ASizeNoMappingCanHoldIsRefused)
{
    // Adding a header or rounding up would wrap sizes this large round to small ones, so they must
    // be refused before a short block is handed out. The two kinds cover both sources of memory.
    EXPECT_EQ(AllocateDecoderBlock(SIZE_MAX, AVCDEC_MEM_FRAME), nullptr);
    EXPECT_EQ(AllocateDecoderBlock(SIZE_MAX - 64, AVCDEC_MEM_DECODER), nullptr);
}

}  // namespace
