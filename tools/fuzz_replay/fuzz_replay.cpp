// A stand-in for libFuzzer's main: runs a fuzz target's LLVMFuzzerTestOneInput once over every
// file in the folders and files given, so a normal build (and CI) keeps the corpus and every input
// that once found a fault passing. The name of each input goes out before it runs, so a crash
// names its input. A folder that is missing or has no files fails the run: a moved corpus must
// not pass by testing nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional in a target, as with libFuzzer.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

// The inputs one argument names, in name order; empty when it names none.
std::vector<fs::path> Inputs(const fs::path& given)
{
    std::error_code error;
    if (fs::is_regular_file(given, error))
        return {given};
    std::vector<fs::path> files;
    if (!fs::is_directory(given, error))
        return files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(given, error))
        if (entry.is_regular_file(error))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

bool Run(const fs::path& file)
{
    std::fprintf(stderr, "replay: %s\n", file.c_str());
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        return false;
    }
    // A copy of exactly the input's size, as libFuzzer hands it, so a read past its end shows
    // under AddressSanitizer.
    const std::size_t size = bytes.size();
    const auto data = std::make_unique<std::uint8_t[]>(size);
    std::copy(bytes.begin(), bytes.end(), data.get());
    LLVMFuzzerTestOneInput(data.get(), size);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER|FILE...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::vector<fs::path> inputs = Inputs(argv[i]);
        if (inputs.empty()) {
            std::fprintf(stderr, "replay: %s is missing or holds no files\n", argv[i]);
            return 1;
        }
        for (const fs::path& file : inputs) {
            if (!Run(file))
                return 1;
            ++count;
        }
    }
    std::fprintf(stderr, "replay: %zu inputs passed\n", count);
    return 0;
}
