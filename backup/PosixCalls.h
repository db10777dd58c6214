// The system calls of the POSIX file layer, reached through one table so that a test can make any
// of them fail. The layer never calls the system directly.
#pragma once

#include <cstddef>

#include <dirent.h>
#include <fcntl.h>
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
    int (*fsync)(int fd); // a flush to the medium itself where the system needs more than fsync
    int (*ftruncate)(int fd, off_t length);
    int (*fallocate)(int fd, off_t length); // reserves room without changing the file's size
    int (*fstat)(int fd, struct stat* status);
    int (*fstatat)(int folder, const char* path, struct stat* status, int flags);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    mode_t (*umask)(mode_t mask);
    int (*flock)(int fd, int operation);
    int (*fcntlLock)(int fd, int command, struct flock* lock);
    int (*pipeRoom)(int fd, int* room); // what a write to a FIFO can take at once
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
};

// The table in use, and the real calls that it starts with.
extern TPosixCalls PosixCalls;
extern const TPosixCalls DefaultPosixCalls;
