// Preloaded into the tests that run under qemu's user-mode emulation, where Qt 6.4 could start no
// process otherwise. Qt asks whether the kernel can wait on a process through a file descriptor
// (waitid with P_PIDFD, which qemu 7.2 passes on and the kernel answers yes), and then starts
// every process with clone(CLONE_PIDFD), which qemu 7.2 refuses (EINVAL). Here such a clone is
// made without the flag, and the descriptor is asked for at once with pidfd_open, which qemu does
// pass on: Qt then waits on its processes as it does on a real kernel, and nothing else changes.
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

namespace {

// The programs that the tests start are not emulated, and must not be given this library.
[[gnu::constructor]] void ForgetThePreload() { ::unsetenv("LD_PRELOAD"); }

template <typename TFunction> TFunction Next(const char* name)
{
    return reinterpret_cast<TFunction>(::dlsym(RTLD_NEXT, name));
}

using TSyscall = long (*)(long, ...);
const TSyscall NextSyscall = Next<TSyscall>("syscall");

// The descriptor that CLONE_PIDFD would have written where the parent's thread id goes.
void GiveDescriptor(long pid, void* parentTid)
{
    if (pid > 0)
        *static_cast<int*>(parentTid) = int(NextSyscall(SYS_pidfd_open, pid, 0L));
}

} // namespace

// Qt's vfork-like start: glibc's clone, the new process running the given function.
extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...)
{
    va_list list;
    va_start(list, argument);
    void* parentTid = va_arg(list, void*);
    void* tls = va_arg(list, void*);
    void* childTid = va_arg(list, void*);
    va_end(list);
    using TClone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto next = Next<TClone>("clone");
    if (!(flags & CLONE_PIDFD))
        return next(function, stack, flags, argument, parentTid, tls, childTid);
    const int pid = next(function, stack, flags & ~CLONE_PIDFD, argument, parentTid, tls, childTid);
    GiveDescriptor(pid, parentTid);
    return pid;
}

// Qt's fork-like start: the clone system call itself, which returns in both processes.
extern "C" long syscall(long number, ...) noexcept
{
    // The system call's six arguments, as many as any takes.
    va_list list;
    va_start(list, number);
    long arguments[6];
    for (long& argument : arguments)
        argument = va_arg(list, long);
    va_end(list);
    const bool withDescriptor = number == SYS_clone && (arguments[0] & CLONE_PIDFD);
    if (withDescriptor)
        arguments[0] &= ~long(CLONE_PIDFD);
    const long result = NextSyscall(number, arguments[0], arguments[1], arguments[2], arguments[3],
                                    arguments[4], arguments[5]);
    if (withDescriptor)
        GiveDescriptor(result, reinterpret_cast<void*>(arguments[2]));
    return result;
}
