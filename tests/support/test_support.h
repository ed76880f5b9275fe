// Shared helpers of the tests.
#pragma once

#include <string>

namespace quolantor::test {

// Folder of the sources, for fixtures and examples.
inline const std::string SourceDir = QUOLANTOR_SOURCE_DIR;
// The built program, for end-to-end runs.
inline const std::string BinaryPath = QUOLANTOR_BINARY;

} // namespace quolantor::test
