/*
 * Creates a uniquely named folder and deletes its whole tree on destruction.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

ScopedTempDir::ScopedTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tovalu-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so the pattern holds the real name
    // afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

ScopedTempDir::~ScopedTempDir()
{
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace testsupport
