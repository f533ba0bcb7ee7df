#include "SafeOpen.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

void say(std::string* why, std::string text) {
    if (why)
        *why = std::move(text);
}

// 0 when all of it is written, else the error.
int writeAll(int fd, const char* data, size_t size) {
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

// tmp renamed to path, only when nothing is at path: EEXIST when something is.
int renameToFreeName(const std::string& tmp, const std::string& path) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without that rename: a hard link takes only a free name as well.
    if (::link(tmp.c_str(), path.c_str()) != 0)
        return errno;
    ::unlink(tmp.c_str());
    return 0;
}

} // namespace

int OpenRegularFile(const std::string& path, int flags, std::string* why, mode_t mode) {
    const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC);
    // Truncation waits until the file is known to be a regular one.
    const int truncate = flags & O_TRUNC;
    int open = (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC | (writes ? O_NOFOLLOW : 0);
    int fd = ::open(path.c_str(), open, mode);
    if (fd < 0) {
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
        errno = err;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        say(why, S_ISREG(st.st_mode) ? std::string(std::strerror(err)) : kindOf(st.st_mode));
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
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

bool SomethingAt(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TNewFileOutcome WriteNewFile(const std::string& path, std::string_view bytes, std::string* why,
                             const std::function<bool()>& inTime) {
    if (SomethingAt(path))
        return TNewFileOutcome::Taken;
    std::string tmp = path + ".tmpXXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        say(why, std::strerror(errno));
        return TNewFileOutcome::Failed;
    }
    auto fail = [&](TNewFileOutcome outcome, std::string text) {
        ::close(fd);
        ::unlink(tmp.c_str());
        say(why, std::move(text));
        return outcome;
    };
    if (::fchmod(fd, 0644) != 0)
        return fail(TNewFileOutcome::Failed, std::strerror(errno));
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
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        say(why, std::strerror(err));
        return TNewFileOutcome::Failed;
    }
    // Into place only where nothing is, not even a dangling link.
    if (const int err = renameToFreeName(tmp, path)) {
        ::unlink(tmp.c_str());
        if (err == EEXIST)
            return TNewFileOutcome::Taken;
        say(why, std::strerror(err));
        return TNewFileOutcome::Failed;
    }
    return TNewFileOutcome::Written;
}
