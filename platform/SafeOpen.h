// Files of the program's folder opened safely: only a regular file is opened (a FIFO or a device
// would hold the caller, a directory would mislead it), and never through a symbolic link where the
// file is written or truncated; the folders below the program folder are opened without following a
// link at any of their components; a new file is written whole beside its name and only then takes a
// name that is free. Each refusal says why, in a short text for the caller's log.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The file at path opened with open(2)'s flags, only when it is a regular file: opened non-blocking
// (so a FIFO or a device cannot hold the caller), checked, then made blocking again. When flags
// write or truncate, a symbolic link at path is refused too (O_NOFOLLOW). -1 when refused, with
// why set ("it is a FIFO", "it is a symbolic link", "No such file or directory"...).
int OpenRegularFile(const std::string& path, int flags, std::string* why, mode_t mode = 0644);

// The same, only when the file has one name (no other hard link to it), so that what is written or
// cut there is that file's alone: -1 with why ("it has 2 names (hard links)") otherwise.
int OpenSoleFile(const std::string& path, int flags, std::string* why, mode_t mode = 0644);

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

// The folder at components below base (each one name), opened without following a symbolic link at
// any of them: openat(O_NOFOLLOW | O_DIRECTORY) from base down, each made (rwxr-xr-x) when missing
// and create is set; base itself is opened as named. The descriptor, or -1 with why ("chatlog is a
// symbolic link", "receivedfiles is not a directory", ...).
int OpenFolderBelow(const std::string& base, const std::vector<std::string>& components, bool create,
                    std::string* why);

// WriteNewFile for the file name (one component) of the folder dir, a descriptor; with AT_FDCWD,
// name is a path.
TNewFileOutcome WriteNewFileAt(int dir, const std::string& name, std::string_view bytes, std::string* why,
                               const std::function<bool()>& inTime = {});

// A new empty file of the folder dir, named prefix and a few random characters, made exclusively
// (never a name that is taken, never through a link), rw-------: its descriptor, and its name in
// name; -1 with why.
int CreateTempFileAt(int dir, const std::string& prefix, std::string& name, std::string* why);

// The names a file called name takes in turn when the ones before are taken, as chat logs do:
// name, then its stem with "_1", "_2"... before its extension ("report_1.txt"; "README_1",
// ".profile_1").
std::string NumberedName(const std::string& name, int n);
// The file tmp of the folder dir takes the first of the numbered names of name (at most tries of
// them) where nothing is, never replacing anything: the name taken, or empty with why (tmp is
// then still there).
std::string RenameToFreeName(int dir, const std::string& tmp, const std::string& name, int tries,
                             std::string* why);

// Keeps room for bytes in the regular file at path, of one name and no link: blocks beyond its end,
// its size unchanged, so that WriteInPlace of up to that many bytes needs no free space.
bool KeepRoom(const std::string& path, int64_t bytes, std::string* why);
// Writes bytes over the regular file at path, of one name and no link, and cuts it to them: for when
// no new file can be made beside it. Only when the blocks it holds take all of bytes (nothing is
// written otherwise): a full disk never leaves it half written.
bool WriteInPlace(const std::string& path, std::string_view bytes, std::string* why);
