#pragma once

#include <cstddef>
#include <string_view>

namespace md::headless {

// The standard streams as the protocol uses them: bytes exactly as written, on every
// platform. `fd` is 0 (input), 1 (output), 2 (error) or another open descriptor.

// Writes all of `bytes`; false when the stream is gone or fails.
bool write_all(int fd, std::string_view bytes);

// Reads what is there, at most `size` bytes, waiting for at least one; 0 at the end of the
// input and on a read error (both end the input).
std::size_t read_some(int fd, char* buffer, std::size_t size);

// On Windows, standard input, output and error in binary mode, so that the C runtime adds
// no CR before LF and drops none. Nothing to do elsewhere.
void use_binary_standard_streams();

}  // namespace md::headless
