/*
 * Fills the table with the system's own functions and starts the replaceable PosixCalls as a copy
 * of it. Functions whose signature fits go in directly; wrappers serve where the system's function
 * is variadic, differs in type or exists on some systems only. The wrappers fail as system calls
 * do, with -1 and errno set.
 */
#include "PosixCalls.h"

#include <cerrno>
#include <cstdio>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>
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
    // Also reached where F_FULLFSYNC exists but fails, so the result and errno are then fsync's.
    return ::fsync(fd);
}

int Reserve(int fd, off_t length)
{
#ifdef FALLOC_FL_KEEP_SIZE
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length);
#else
    (void)fd;
    (void)length;
    // The error fallocate itself gives on a file system that can't reserve, so callers handle both
    // alike.
    errno = EOPNOTSUPP;
    return -1;
#endif
}

int LockControl(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }

int PipeRoom(int fd, int* room)
{
#ifdef F_GETPIPE_SZ
    const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    int queued = 0;
    // A capacity of 65536 with 4096 bytes queued gives a room of 61440; on failure room stays
    // untouched.
    if (capacity < 0 || ::ioctl(fd, FIONREAD, &queued) != 0)
        return -1;
    *room = capacity - queued;
    return 0;
#else
    (void)fd;
    (void)room;
    errno = ENOSYS;
    return -1;
#endif
}

int GetResourceLimit(int resource, struct rlimit* limit)
{
    return ::getrlimit(static_cast<decltype(RLIMIT_FSIZE)>(resource), limit);
}

} // namespace

constexpr TPosixCalls DefaultPosixCalls = {
    .openat = OpenAt,
    .close = ::close,
    .pread = ::pread,
    .write = ::write,
    .pwrite = ::pwrite,
    .fsync = Flush,
    .ftruncate = ::ftruncate,
    .fallocate = Reserve,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .umask = ::umask,
    .flock = ::flock,
    .fcntlLock = LockControl,
    .pipeRoom = PipeRoom,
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
};

TPosixCalls PosixCalls = DefaultPosixCalls;
