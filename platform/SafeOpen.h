// Files of the program's folder opened safely: only a regular file is opened (a FIFO or a device
// would hold the caller, a directory would mislead it), and never through a symbolic link where the
// file is written or truncated; a new file is written whole beside its name and only then takes a
// name that is free. Each refusal says why, in a short text for the caller's log.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The file at path opened with open(2)'s flags, only when it is a regular file: opened non-blocking
// (so a FIFO or a device cannot hold the caller), checked, then made blocking again. When flags
// write or truncate, a symbolic link at path is refused too (O_NOFOLLOW). -1 when refused, with
// why set ("it is a FIFO", "it is a symbolic link", "No such file or directory"...).
int OpenRegularFile(const std::string& path, int flags, std::string* why, mode_t mode = 0644);

// The whole regular file at path, at most maxBytes of it; false with why when it cannot be read
// (a missing file: why is the system's "No such file or directory", and missing is set; a larger
// one: tooLarge is set, before anything is read).
bool ReadRegularFile(const std::string& path, std::string& out, std::string* why, int64_t maxBytes,
                     bool* missing = nullptr, bool* tooLarge = nullptr);

// Whether anything at all is at path: a file, a directory, a link (a dangling one too), a FIFO.
bool SomethingAt(const std::string& path);

enum class TNewFileOutcome {
    Written,   // the file is at path, complete
    Taken,     // something is at path already: nothing written
    OutOfTime, // inTime said stop: nothing is left behind
    Failed,    // why says what failed: nothing is left behind
};

// Writes bytes as a new file at path that never replaces what is there (a link included): into a
// temporary file beside path, then renamed to path only if path is free (rw-r--r--). inTime, when
// set, is asked before each piece of the write; false ends it. The file is complete or absent.
TNewFileOutcome WriteNewFile(const std::string& path, std::string_view bytes, std::string* why,
                             const std::function<bool()>& inTime = {});
