// The system calls of the Linux file layer, reached through one table so that a test can make any
// of them fail. Every call that the layer makes into the system goes through it; what else it
// takes from the C library (signal sets, the formatting of names and of the system's texts) works
// on the layer's own memory alone.
#pragma once

#include <csignal>
#include <cstddef>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

struct TPosixCalls
{
    int (*openat)(int folder, const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t offset);
    ssize_t (*write)(int fd, const void* buffer, std::size_t size);
    ssize_t (*pwrite)(int fd, const void* buffer, std::size_t size, off_t offset);
    int (*fsync)(int fd);
    int (*syncfs)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*fallocate)(int fd, off_t length); // reserves room without changing the file's size
    int (*fstat)(int fd, struct stat* status);
    int (*fstatat)(int folder, const char* path, struct stat* status, int flags);
    int (*statx)(int folder, const char* path, int flags, unsigned int mask, struct statx* status);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    ssize_t (*flistxattr)(int fd, char* names, std::size_t size);
    ssize_t (*fgetxattr)(int fd, const char* name, void* value, std::size_t size);
    int (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
    int (*fremovexattr)(int fd, const char* name);
    int (*getInodeFlags)(int fd, int* flags); // FS_IOC_GETFLAGS, what chattr sets
    int (*setInodeFlags)(int fd, int flags);  // FS_IOC_SETFLAGS
    // FS_IOC_FSGETXATTR and FS_IOC_FSSETXATTR: the project ID among others, what chattr -p sets.
    int (*getFsxattr)(int fd, struct fsxattr* attributes);
    int (*setFsxattr)(int fd, const struct fsxattr* attributes);
    int (*flock)(int fd, int operation);
    int (*fcntlLock)(int fd, int command, struct flock* lock);
    int (*pipeSize)(int fd);                 // F_GETPIPE_SZ: what a pipe holds, in bytes
    int (*queuedBytes)(int fd, int* queued); // FIONREAD: what a pipe holds now
    long (*sysconf)(int name);
    int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    int (*renameat)(int fromFolder, const char* from, int toFolder, const char* to);
    int (*unlinkat)(int folder, const char* path, int flags);
    ssize_t (*readlinkat)(int folder, const char* path, char* buffer, std::size_t size);
    char* (*getcwd)(char* buffer, std::size_t size);
    int (*getrlimit)(int resource, struct rlimit* limit);
    int (*getentropy)(void* buffer, std::size_t size);
    DIR* (*fdopendir)(int fd);
    struct dirent* (*readdir)(DIR* folder);
    int (*closedir)(DIR* folder);
    // The calling thread's signal mask; -1 and errno on failure, like the other calls.
    int (*signalMask)(int how, const sigset_t* set, sigset_t* previous);
    int (*sigtimedwait)(const sigset_t* set, siginfo_t* info, const timespec* timeout);
};

// The table in use, and the real calls that it starts with.
extern TPosixCalls PosixCalls;
extern const TPosixCalls DefaultPosixCalls;
