/*
 * Binds the table to the Linux calls and starts the replaceable PosixCalls as a copy of it. Calls
 * with a fitting signature go in directly, while wrappers give fixed parameters to the variadic
 * openat, fcntl and ioctl. Failures come back as -1 with errno set, which is what Retried in
 * PosixFile.h tests for EINTR.
 */
#include "PosixCalls.h"

#include <cerrno>
#include <cstdio> // renameat, which POSIX declares with the standard streams

#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

int OpenAt(int folder, const char* path, int flags, mode_t mode)
{
    return ::openat(folder, path, flags, mode);
}

// With FALLOC_FL_KEEP_SIZE, blocks reserved past the end leave st_size alone, so the file's length
// still tells what was written.
int Reserve(int fd, off_t length) { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length); }

int GetInodeFlags(int fd, int* flags) { return ::ioctl(fd, FS_IOC_GETFLAGS, flags); }
// The request takes a pointer even to set, hence the address of the parameter.
int SetInodeFlags(int fd, int flags) { return ::ioctl(fd, FS_IOC_SETFLAGS, &flags); }
int GetFsxattr(int fd, struct fsxattr* attributes)
{
    return ::ioctl(fd, FS_IOC_FSGETXATTR, attributes);
}
int SetFsxattr(int fd, const struct fsxattr* attributes)
{
    return ::ioctl(fd, FS_IOC_FSSETXATTR, attributes);
}

int LockControl(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
int PipeSize(int fd) { return ::fcntl(fd, F_GETPIPE_SZ); }
int QueuedBytes(int fd, int* queued) { return ::ioctl(fd, FIONREAD, queued); }

int GetResourceLimit(int resource, struct rlimit* limit)
{
    return ::getrlimit(static_cast<__rlimit_resource_t>(resource), limit);
}

int SignalMask(int how, const sigset_t* set, sigset_t* previous)
{
    // pthread_sigmask returns the error number itself and leaves errno alone: EINVAL, say, must
    // become -1 with errno EINVAL.
    const int error = ::pthread_sigmask(how, set, previous);
    if (error == 0)
        return 0;
    errno = error;
    return -1;
}

} // namespace

// Being constexpr, the table is complete before any dynamic initialization runs, and so is the
// copy below.
constexpr TPosixCalls DefaultPosixCalls = {
    .openat = OpenAt,
    .close = ::close,
    .pread = ::pread,
    .write = ::write,
    .pwrite = ::pwrite,
    .fsync = ::fsync,
    .syncfs = ::syncfs,
    .ftruncate = ::ftruncate,
    .fallocate = Reserve,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .statx = ::statx,
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .flistxattr = ::flistxattr,
    .fgetxattr = ::fgetxattr,
    .fsetxattr = ::fsetxattr,
    .fremovexattr = ::fremovexattr,
    .getInodeFlags = GetInodeFlags,
    .setInodeFlags = SetInodeFlags,
    .getFsxattr = GetFsxattr,
    .setFsxattr = SetFsxattr,
    .flock = ::flock,
    .fcntlLock = LockControl,
    .pipeSize = PipeSize,
    .queuedBytes = QueuedBytes,
    .sysconf = ::sysconf,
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
