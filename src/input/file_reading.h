// Reading an input file without ever waiting for a writer: the file is opened without
// blocking, only a regular file (or a symbolic link to one) is read, and at most a given number
// of bytes, so that a named pipe, a device or a file of endless size cannot hold up a run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quolantor {

struct BoundedRead {
    enum class Outcome {
        Read,       // Bytes holds the whole file
        Missing,    // no such name
        NotRegular, // the name is a directory, a named pipe, a device or a socket: Kind says
        TooLarge,   // the file holds more than the limit
        Unopenable, // the name exists but cannot be opened or resolved: Kind says why
        ReadFailed, // reading failed part-way: Kind says why
    };
    Outcome Result = Outcome::Missing;
    std::string Bytes;
    // What the name is or why it fails, as words: "a named pipe", "a symbolic link to
    // nothing", "Permission denied", ...
    std::string Kind;
    int Error = 0; // the errno of a failed open (Missing, Unopenable), else 0
};

// Opens file for reading without blocking and reads it whole when it is a regular file of at
// most maxBytes bytes.
BoundedRead ReadBoundedRegularFile(const std::filesystem::path& file, std::size_t maxBytes);

} // namespace quolantor
