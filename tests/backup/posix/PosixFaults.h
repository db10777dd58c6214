// Faults put into the POSIX file layer through its table of calls: the given occurrence of one
// call fails with an error, or, for a transfer, moves half the bytes asked for; and, beneath them,
// conditions of the whole run (a folder that refuses new files, no unnamed files, ...).
#pragma once

#include "PosixCalls.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>

#include <unistd.h>

struct TFault
{
    std::string call;
    int occurrence = 0;
    int error = 0; // 0: a short transfer
};

// What a scenario changes for the whole run, beneath the injected faults.
struct TConditions
{
    int newFileError = 0;        // the folder takes no new file, failing with this error
    bool noUnnamedFiles = false; // a file system without unnamed temporary files
    bool noProc = false;         // no /proc, through which an unnamed file is named
    bool unlisted = false;       // the folder may be written but not listed (mode 0300)
    bool readerLeaves = false;   // a FIFO's reader goes away before the image is written
};

inline TFault Fault;       // counted from the start of the generation
inline TFault SecondFault; // counted from the moment that the first fault was injected
inline bool FaultInjected = false;
inline TConditions Conditions;
inline std::map<std::string, int> CallCounts;
inline std::map<std::string, int> CallsAfterFault;
inline int FifoReader = -1;

inline bool WithoutProc(const char* path)
{
    if (!Conditions.noProc || std::strncmp(path, "/proc/", 6) != 0)
        return false;
    errno = ENOENT;
    return true;
}

// The opening of a new file: unnamed, or one that must not exist yet. DATA.BIN is opened as the
// shell opens a file to write it, with O_CREAT too.
inline int ConditionedOpenAt(int folder, const char* path, int flags, mode_t mode)
{
    if (WithoutProc(path))
        return -1;
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    if (Conditions.newFileError != 0 &&
        (unnamed || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))) {
        errno = Conditions.newFileError;
        return -1;
    }
    if (Conditions.noUnnamedFiles && unnamed) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (Conditions.unlisted && std::strcmp(path, ".") == 0 && !unnamed &&
        (flags & O_DIRECTORY) != 0 && (flags & O_PATH) == 0) {
        errno = EACCES;
        return -1;
    }
    return DefaultPosixCalls.openat(folder, path, flags, mode);
}

inline int ConditionedFstatAt(int folder, const char* path, struct stat* status, int flags)
{
    return WithoutProc(path) ? -1 : DefaultPosixCalls.fstatat(folder, path, status, flags);
}

inline int ConditionedLinkAt(int fromFolder, const char* from, int toFolder, const char* to,
                             int flags)
{
    return WithoutProc(from) ? -1 : DefaultPosixCalls.linkat(fromFolder, from, toFolder, to, flags);
}

inline int ConditionedQueuedBytes(int fd, int* queued)
{
    if (Conditions.readerLeaves && FifoReader >= 0) {
        ::close(FifoReader);
        FifoReader = -1;
    }
    return DefaultPosixCalls.queuedBytes(fd, queued);
}

// The calls as the scenario has them, before any injected fault.
inline TPosixCalls ConditionedCalls()
{
    TPosixCalls calls = DefaultPosixCalls;
    calls.openat = ConditionedOpenAt;
    calls.fstatat = ConditionedFstatAt;
    calls.linkat = ConditionedLinkAt;
    calls.queuedBytes = ConditionedQueuedBytes;
    return calls;
}

inline TPosixCalls Conditioned = DefaultPosixCalls;

template <auto Member> struct TFaulty;

template <typename Result, typename... Args, Result (*TPosixCalls::*Member)(Args...)>
struct TFaulty<Member>
{
    static inline const char* name = nullptr;
    static inline bool releasesAnyway = false; // a failed close still closes

    static Result Call(Args... args)
    {
        const int occurrence = ++CallCounts[name];
        const int afterFault = FaultInjected ? ++CallsAfterFault[name] : 0;
        if (Fault.call == name && Fault.occurrence == occurrence) {
            FaultInjected = true;
            return Fail(Fault.error, args...);
        }
        if (FaultInjected && SecondFault.call == name && SecondFault.occurrence == afterFault)
            return Fail(SecondFault.error, args...);
        return (Conditioned.*Member)(args...);
    }

    static Result Fail(int error, Args... args)
    {
        if (error != 0) {
            if (releasesAnyway)
                (Conditioned.*Member)(args...);
            errno = error;
            if constexpr (std::is_pointer_v<Result>)
                return nullptr;
            else
                return Result(-1);
        }
        if constexpr (sizeof...(Args) >= 3) {
            std::tuple<Args...> arguments(args...);
            if constexpr (std::is_same_v<std::tuple_element_t<2, std::tuple<Args...>>,
                                         std::size_t>) {
                std::get<2>(arguments) /= 2;
                return std::apply(Conditioned.*Member, arguments);
            }
        }
        return (Conditioned.*Member)(args...);
    }
};

template <auto Member> void Install(const char* name)
{
    TFaulty<Member>::name = name;
    TFaulty<Member>::releasesAnyway =
        std::strcmp(name, "close") == 0 || std::strcmp(name, "closedir") == 0;
    PosixCalls.*Member = &TFaulty<Member>::Call;
}

#define DORVAK_INSTALL(call) Install<&TPosixCalls::call>(#call)

inline void InstallFaultyCalls()
{
    Conditioned = ConditionedCalls();
    DORVAK_INSTALL(openat);
    DORVAK_INSTALL(close);
    DORVAK_INSTALL(pread);
    DORVAK_INSTALL(write);
    DORVAK_INSTALL(pwrite);
    DORVAK_INSTALL(fsync);
    DORVAK_INSTALL(syncfs);
    DORVAK_INSTALL(ftruncate);
    DORVAK_INSTALL(fallocate);
    DORVAK_INSTALL(fstat);
    DORVAK_INSTALL(fstatat);
    DORVAK_INSTALL(statx);
    DORVAK_INSTALL(fchmod);
    DORVAK_INSTALL(fchown);
    DORVAK_INSTALL(flistxattr);
    DORVAK_INSTALL(fgetxattr);
    DORVAK_INSTALL(fsetxattr);
    DORVAK_INSTALL(fremovexattr);
    DORVAK_INSTALL(getInodeFlags);
    DORVAK_INSTALL(setInodeFlags);
    DORVAK_INSTALL(getFsxattr);
    DORVAK_INSTALL(setFsxattr);
    DORVAK_INSTALL(flock);
    DORVAK_INSTALL(fcntlLock);
    DORVAK_INSTALL(pipeSize);
    DORVAK_INSTALL(queuedBytes);
    DORVAK_INSTALL(sysconf);
    DORVAK_INSTALL(linkat);
    DORVAK_INSTALL(renameat);
    DORVAK_INSTALL(unlinkat);
    DORVAK_INSTALL(readlinkat);
    DORVAK_INSTALL(getcwd);
    DORVAK_INSTALL(getrlimit);
    DORVAK_INSTALL(getentropy);
    DORVAK_INSTALL(fdopendir);
    DORVAK_INSTALL(readdir);
    DORVAK_INSTALL(closedir);
    DORVAK_INSTALL(signalMask);
    DORVAK_INSTALL(sigtimedwait);
}
#undef DORVAK_INSTALL

// The calls that transfer bytes, which also fail by moving fewer than asked.
inline bool IsTransfer(const std::string& call)
{
    return call == "write" || call == "pwrite" || call == "pread";
}

// A failed write or flush of the image, after which success would be a lie. A write that stopped
// short is carried on; one in place is not, since the rest would go where other bytes are.
inline bool LosesTheImage(const TFault& fault)
{
    if (fault.call == "write" && fault.error == 0)
        return false;
    return fault.error != EINTR && (fault.call == "write" || fault.call == "pwrite" ||
                                    fault.call == "fsync" || fault.call == "syncfs");
}
