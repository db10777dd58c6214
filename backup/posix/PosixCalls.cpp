#include "PosixCalls.h"

#include <cerrno>
#include <cstdio> // renameat, which POSIX declares with the standard streams

#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#endif
#ifdef __linux__
#include <linux/fs.h>
#include <sys/xattr.h>
#endif

namespace {

int OpenAt(int folder, const char* path, int flags, mode_t mode)
{
    return ::openat(folder, path, flags, mode);
}

int Flush(int fd)
{
#ifdef F_FULLFSYNC
    // macOS's fsync stops at the drive's cache.
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
#endif
    return ::fsync(fd);
}

[[maybe_unused]] int Unsupported()
{
    errno = ENOTSUP;
    return -1;
}

int FlushFileSystem(int fd)
{
#ifdef __linux__
    return ::syncfs(fd);
#else
    (void)fd;
    return Unsupported();
#endif
}

int Reserve(int fd, off_t length)
{
#ifdef FALLOC_FL_KEEP_SIZE
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length);
#else
    (void)fd;
    (void)length;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

int FileAttributes(int fd, std::uint64_t* attributes)
{
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
    struct statx status = {};
    if (::statx(fd, "", AT_EMPTY_PATH, 0, &status) != 0)
        return -1;
    *attributes = status.stx_attributes & status.stx_attributes_mask;
    return 0;
#else
    (void)fd;
    (void)attributes;
    return Unsupported();
#endif
}

#ifdef __linux__
// The extended attributes' calls have the table's signatures already.
constexpr auto ListAttributes = &::flistxattr;
constexpr auto GetAttribute = &::fgetxattr;
constexpr auto SetAttribute = &::fsetxattr;
constexpr auto RemoveAttribute = &::fremovexattr;
int GetInodeFlags(int fd, int* flags) { return ::ioctl(fd, FS_IOC_GETFLAGS, flags); }
int SetInodeFlags(int fd, int flags) { return ::ioctl(fd, FS_IOC_SETFLAGS, &flags); }
#else
ssize_t ListAttributes(int, char*, std::size_t) { return Unsupported(); }
ssize_t GetAttribute(int, const char*, void*, std::size_t) { return Unsupported(); }
int SetAttribute(int, const char*, const void*, std::size_t, int) { return Unsupported(); }
int RemoveAttribute(int, const char*) { return Unsupported(); }
int GetInodeFlags(int, int*) { return Unsupported(); }
int SetInodeFlags(int, int) { return Unsupported(); }
#endif

int LockControl(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }

int PipeSize(int fd)
{
#ifdef F_GETPIPE_SZ
    return ::fcntl(fd, F_GETPIPE_SZ);
#else
    (void)fd;
    return Unsupported();
#endif
}

int QueuedBytes(int fd, int* queued) { return ::ioctl(fd, FIONREAD, queued); }

int GetResourceLimit(int resource, struct rlimit* limit)
{
    return ::getrlimit(static_cast<decltype(RLIMIT_FSIZE)>(resource), limit);
}

int SignalMask(int how, const sigset_t* set, sigset_t* previous)
{
    const int error = ::pthread_sigmask(how, set, previous);
    if (error == 0)
        return 0;
    errno = error;
    return -1;
}

} // namespace

constexpr TPosixCalls DefaultPosixCalls = {
    .openat = OpenAt,
    .close = ::close,
    .pread = ::pread,
    .write = ::write,
    .pwrite = ::pwrite,
    .fsync = Flush,
    .syncfs = FlushFileSystem,
    .ftruncate = ::ftruncate,
    .fallocate = Reserve,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .fileAttributes = FileAttributes,
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .flistxattr = ListAttributes,
    .fgetxattr = GetAttribute,
    .fsetxattr = SetAttribute,
    .fremovexattr = RemoveAttribute,
    .getInodeFlags = GetInodeFlags,
    .setInodeFlags = SetInodeFlags,
    .flock = ::flock,
    .fcntlLock = LockControl,
    .pipeSize = PipeSize,
    .queuedBytes = QueuedBytes,
    .linkat = ::linkat,
    .renameat = ::renameat,
    .unlinkat = ::unlinkat,
    .readlinkat = ::readlinkat,
    .getcwd = ::getcwd,
    .getrlimit = GetResourceLimit,
    .getentropy = ::getentropy,
    .fdopendir = ::fdopendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .signalMask = SignalMask,
    .sigtimedwait = ::sigtimedwait,
};

TPosixCalls PosixCalls = DefaultPosixCalls;
