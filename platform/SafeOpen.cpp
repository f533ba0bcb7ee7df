/*
 * Opens, reads and writes files so that only regular files are touched, and places new files only
 * at free names. OpenRegularFile underlies the other opens, and OpenSoleFile adds a refusal of
 * hard-linked files. WriteNewFileAt writes into a temporary file beside the target and moves it
 * into place with a rename that never replaces anything, removing the temporary file on every
 * failure. OpenFolderBelow walks folders one descriptor at a time. KeepRoom reserves blocks that
 * WriteInPlace later checks before it overwrites a file in place. Most functions put a reason into
 * the optional why.
 */
#include "SafeOpen.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A piece of a new file's write, between two questions of inTime.
constexpr size_t kWritePiece = size_t(4) << 20;

std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return "it is a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device";
    if (S_ISDIR(mode))
        return "it is a directory";
    if (S_ISSOCK(mode))
        return "it is a socket";
    if (S_ISLNK(mode))
        return "it is a symbolic link";
    return "it is not a regular file";
}

// why may be null when the caller wants no reason.
void say(std::string* why, std::string text) {
    if (why)
        *why = std::move(text);
}

// 0 when all of it is written, else the error.
int writeAll(int fd, const char* data, size_t size) {
    // Retries on EINTR and continues after partial writes; a write of zero bytes counts as EIO, so
    // the loop cannot spin.
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        done += size_t(n);
    }
    return 0;
}

// tmp renamed to path in the folder dir, only when nothing is at path: EEXIST when something is.
int renameToFreeName(int dir, const std::string& tmp, const std::string& path) {
    if (::renameat2(dir, tmp.c_str(), dir, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS means the file system lacks this rename; any other error, EEXIST included,
    // is final.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without that rename: a hard link takes only a free name as well.
    if (::linkat(dir, tmp.c_str(), dir, path.c_str(), 0) != 0)
        return errno;
    ::unlinkat(dir, tmp.c_str(), 0);
    return 0;
}

// What stands at name in dir, said as a refusal of it as a folder.
std::string notAFolder(int dir, const std::string& name) {
    // AT_SYMLINK_NOFOLLOW names a link as a link rather than describing its target.
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return name + ": " + std::strerror(errno);
    return name + " " + (S_ISLNK(st.st_mode) ? std::string("is a symbolic link") : "is not a directory");
}

} // namespace

int OpenRegularFile(const std::string& path, int flags, std::string* why, mode_t mode) {
    // Any write access or O_TRUNC counts as writing, and only writes refuse symbolic links;
    // O_NONBLOCK keeps the open of a FIFO from hanging.
    const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC);
    // Truncation waits until the file is known to be a regular one.
    const int truncate = flags & O_TRUNC;
    int open = (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC | (writes ? O_NOFOLLOW : 0);
    int fd = ::open(path.c_str(), open, mode);
    if (fd < 0) {
        // ELOOP together with lstat showing a link means O_NOFOLLOW refused it; ENXIO comes from a
        // non-blocking write open of a FIFO without a reader.
        const int err = errno;
        struct stat st {};
        if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            say(why, "it is a symbolic link");
        else if (err == EISDIR)
            say(why, "it is a directory");
        else if (err == ENXIO && ::stat(path.c_str(), &st) == 0)
            say(why, kindOf(st.st_mode)); // a FIFO without a reader, a socket
        else
            say(why, std::strerror(err));
        // errno is restored after lstat or stat may have changed it, because callers read it;
        // ReadRegularFile, for one, reports ENOENT as missing.
        errno = err;
        return -1;
    }
    struct stat st {};
    // fstat checks the very file that was opened, not whatever the path names by now.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        say(why, S_ISREG(st.st_mode) ? std::string(std::strerror(err)) : kindOf(st.st_mode));
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Blocking mode comes back only for a regular file, and truncation runs only here, so a device
    // or FIFO is never truncated.
    const int now = ::fcntl(fd, F_GETFL);
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0 || (truncate && ::ftruncate(fd, 0) != 0)) {
        const int err = errno;
        say(why, std::strerror(err));
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// A file with more than one name, or with none left, is refused, so writing through it cannot
// change a file reached under another name.
int OpenSoleFile(const std::string& path, int flags, std::string* why, mode_t mode) {
    const int fd = OpenRegularFile(path, flags, why, mode);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink != 1) {
        const int err = errno;
        say(why, st.st_nlink > 1 ? "it has " + std::to_string(st.st_nlink) + " names (hard links)"
                                 : std::string(std::strerror(err)));
        ::close(fd);
        errno = st.st_nlink > 1 ? EMLINK : err;
        return -1;
    }
    return fd;
}

// The size is checked twice: by fstat before reading, then while reading, in case the file grows.
// With maxBytes 100, a file of 80 passes the first check; if it grows to 150, reading stops once
// out would pass 100. out is empty after any failure.
bool ReadRegularFile(const std::string& path, std::string& out, std::string* why, int64_t maxBytes,
                     bool* missing, bool* tooLarge) {
    out.clear();
    if (missing)
        *missing = false;
    if (tooLarge)
        *tooLarge = false;
    const int fd = OpenRegularFile(path, O_RDONLY, why);
    if (fd < 0) {
        if (missing)
            *missing = errno == ENOENT;
        return false;
    }
    const std::string larger = "it is larger than " + std::to_string(maxBytes) + " bytes";
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > maxBytes) {
        ::close(fd);
        say(why, larger);
        if (tooLarge)
            *tooLarge = true;
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            say(why, std::strerror(errno));
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (int64_t(out.size()) + n > maxBytes) { // it grew meanwhile
            say(why, larger);
            if (tooLarge)
                *tooLarge = true;
            ok = false;
            break;
        }
        out.append(buffer, size_t(n));
    }
    ::close(fd);
    if (!ok)
        out.clear();
    return ok;
}

// lstat, so a dangling symbolic link counts as something.
bool SomethingAt(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TNewFileOutcome WriteNewFile(const std::string& path, std::string_view bytes, std::string* why,
                             const std::function<bool()>& inTime) {
    return WriteNewFileAt(AT_FDCWD, path, bytes, why, inTime);
}

TNewFileOutcome WriteNewFileAt(int dir, const std::string& name, std::string_view bytes, std::string* why,
                               const std::function<bool()>& inTime) {
    struct stat st {};
    // A quick refusal only; the rename at the end is what keeps an existing name from being
    // replaced.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return TNewFileOutcome::Taken;
    std::string tmp;
    // The temporary file sits in the same folder, so the final rename or link stays within one
    // file system.
    const int fd = CreateTempFileAt(dir, name + ".tmp", tmp, why);
    if (fd < 0)
        return TNewFileOutcome::Failed;
    auto fail = [&](TNewFileOutcome outcome, std::string text) {
        ::close(fd);
        ::unlinkat(dir, tmp.c_str(), 0);
        say(why, std::move(text));
        return outcome;
    };
    // CreateTempFileAt makes the file 0600; it is widened before it gets its name.
    if (::fchmod(fd, 0644) != 0)
        return fail(TNewFileOutcome::Failed, std::strerror(errno));
    // inTime is asked before each 4 MiB piece and once after the loop. For 10 MiB that is pieces
    // of 4, 4 and 2 MiB and four questions; empty bytes give one question.
    for (size_t done = 0; done < bytes.size();) {
        if (inTime && !inTime())
            return fail(TNewFileOutcome::OutOfTime, "out of time");
        const size_t n = std::min(kWritePiece, bytes.size() - done);
        if (const int err = writeAll(fd, bytes.data() + done, n))
            return fail(TNewFileOutcome::Failed, std::strerror(err));
        done += n;
    }
    if (inTime && !inTime())
        return fail(TNewFileOutcome::OutOfTime, "out of time");
    // close is checked as well, since some write errors show only there.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        say(why, std::strerror(err));
        return TNewFileOutcome::Failed;
    }
    // Into place only where nothing is, not even a dangling link.
    if (const int err = renameToFreeName(dir, tmp, name)) {
        ::unlinkat(dir, tmp.c_str(), 0);
        // A name taken meanwhile gives the same outcome as the check at the start.
        if (err == EEXIST)
            return TNewFileOutcome::Taken;
        say(why, std::strerror(err));
        return TNewFileOutcome::Failed;
    }
    return TNewFileOutcome::Written;
}

int CreateTempFileAt(int dir, const std::string& prefix, std::string& name, std::string* why) {
    static std::atomic<uint64_t> made{0};
    static const uint64_t seed = std::random_device{}();
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int tries = 0; tries < 100; ++tries) {
        // Mixes a per-process random seed, the pid and a counter times a fixed constant; six
        // base-62 letters are taken from the low end of the result.
        uint64_t n = seed ^ (uint64_t(::getpid()) << 32) ^ (++made * 0x9E3779B97F4A7C15ull);
        name = prefix;
        for (int i = 0; i < 6; ++i, n /= 62)
            name += kLetters[n % 62];
        // O_EXCL|O_NOFOLLOW neither opens an existing file nor follows a link planted at the name.
        // On EEXIST the next counter value is tried, up to 100 times; any other error stops.
        const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            say(why, std::strerror(errno));
            return -1;
        }
    }
    say(why, "no free name for a temporary file");
    return -1;
}

// The base is opened by ordinary path resolution, and an empty base means the current folder. Each
// component is then opened relative to the last descriptor with O_NOFOLLOW, so a symbolic link
// below base is refused. The caller owns the returned descriptor.
int OpenFolderBelow(const std::string& base, const std::vector<std::string>& components, bool create,
                    std::string* why) {
    int dir = ::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        say(why, base + ": " + std::strerror(errno));
        return -1;
    }
    for (const std::string& c : components) {
        // Refusing empty, ".", ".." and names with '/' keeps the result below base.
        if (c.empty() || c == "." || c == ".." || c.find('/') != std::string::npos) {
            say(why, "\"" + c + "\" is no folder name");
            ::close(dir);
            return -1;
        }
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(dir, c.c_str(), kFlags);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST is accepted when another process made the folder meanwhile; the reopen still
            // checks that it is a directory.
            if (::mkdirat(dir, c.c_str(), 0755) != 0 && errno != EEXIST) {
                say(why, c + ": " + std::strerror(errno));
                ::close(dir);
                return -1;
            }
            next = ::openat(dir, c.c_str(), kFlags);
        }
        if (next < 0) {
            const int err = errno;
            // ELOOP or ENOTDIR means a link or a non-folder stands there, and it is described.
            say(why, err == ELOOP || err == ENOTDIR ? notAFolder(dir, c) : c + ": " + std::strerror(err));
            ::close(dir);
            return -1;
        }
        ::close(dir);
        dir = next;
    }
    return dir;
}

std::string NumberedName(const std::string& name, int n) {
    if (n <= 0)
        return name;
    const size_t dot = name.rfind('.');
    // A leading dot is not an extension. For example "photo.jpg" with 2 gives "photo_2.jpg",
    // ".profile" with 1 gives ".profile_1", and "a.tar.gz" with 1 gives "a.tar_1.gz".
    const size_t cut = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, cut) + "_" + std::to_string(n) + name.substr(cut);
}

// Tries name, name_1, up to name_(tries-1), and returns the name used. On failure it returns an
// empty string and leaves tmp where it is.
std::string RenameToFreeName(int dir, const std::string& tmp, const std::string& name, int tries,
                             std::string* why) {
    for (int n = 0; n < tries; ++n) {
        const std::string candidate = NumberedName(name, n);
        const int err = renameToFreeName(dir, tmp, candidate);
        if (err == 0)
            return candidate;
        if (err != EEXIST) {
            say(why, std::strerror(err));
            return {};
        }
    }
    say(why, "all " + std::to_string(tries) + " names of it are taken");
    return {};
}

bool KeepRoom(const std::string& path, int64_t bytes, std::string* why) {
    const int fd = OpenSoleFile(path, O_WRONLY, why);
    if (fd < 0)
        return false;
    // FALLOC_FL_KEEP_SIZE allocates blocks up to bytes without changing the file's length, so
    // readers see the same content.
    const bool kept = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes)) == 0;
    if (!kept)
        say(why, std::strerror(errno));
    ::close(fd);
    return kept;
}

bool WriteInPlace(const std::string& path, std::string_view bytes, std::string* why) {
    const int fd = OpenSoleFile(path, O_WRONLY, why);
    if (fd < 0)
        return false;
    auto done = [&](bool ok, const std::string& text) {
        if (!ok)
            say(why, text);
        ::close(fd);
        return ok;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return done(false, std::strerror(errno));
    // st_blocks counts 512-byte units: 2048 blocks hold 1,048,576 bytes, enough for a 1 MiB write.
    if (int64_t(st.st_blocks) * 512 < int64_t(bytes.size()))
        return done(false, "its blocks hold " + std::to_string(int64_t(st.st_blocks) * 512) + " bytes, not " +
                               std::to_string(bytes.size()));
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.data() + at, bytes.size() - at, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done(false, n < 0 ? std::strerror(errno) : "nothing written");
        at += size_t(n);
    }
    // ftruncate cuts off the tail of a longer old copy, and fsync puts the result on disk before
    // success is reported.
    if (::ftruncate(fd, off_t(bytes.size())) != 0 || ::fsync(fd) != 0)
        return done(false, std::strerror(errno));
    return done(true, {});
}
