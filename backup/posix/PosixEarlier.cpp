// DATA.BIN as it was: opened as any program opens it, and locked against other programs.
#include "PosixFile.h"

#include <utility>

#include <sys/file.h>

namespace PosixLayer {

// Locks the file as generations and their clean-up do; false when another one holds it.
bool TakeFileLock(int fd)
{
    return Retried(PosixCalls.flock, fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// Locks the whole file against other programs that use record locks (POSIX, lockf or
// open-file-description locks); false when one holds such a lock already.
bool TakeRecordLock(int fd)
{
    struct flock region = {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    // An open-file-description lock conflicts with every kind of record lock and is not dropped
    // when some other descriptor of the file is closed.
    return Retried(PosixCalls.fcntlLock, fd, F_OFD_SETLK, &region) == 0 ||
           (errno != EAGAIN && errno != EACCES);
}

// Locks the whole file against every kind of lock that other programs take. File systems without
// locks lock nothing.
bool TakeLocks(int fd) { return TakeFileLock(fd) && TakeRecordLock(fd); }

// Removes the empty file that an open of a name gone meanwhile made, known by the mode that no one
// else gives a file, if the name still leads to it.
void RemoveIfMadeByTheOpen(int folder, const struct stat& opened)
{
    struct stat named = {};
    if (S_ISREG(opened.st_mode) && opened.st_size == 0 && (opened.st_mode & 07777) == 0 &&
        PosixCalls.fstatat(folder, BackupFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        IsSameFile(opened, named))
        (void)PosixCalls.unlinkat(folder, BackupFileName, 0);
}

// Opens an existing DATA.BIN as any program opens a file to write it, links followed by the
// kernel, without ever waiting, and locks a regular one against other programs. Returns no
// descriptor when there is no file.
//
// In a sticky folder, or through a link, which may lead into one, the open asks to create the file
// as the shell's `>` does, so that the kernel applies its protection of files and FIFOs that
// another user planted there (fs.protected_regular, fs.protected_fifos) as it would for the
// user's shell; it neither truncates nor fails on the file being there. Elsewhere the kernel
// protects nothing so, and asking to create would only make a file where the name went meanwhile.
TEarlier OpenEarlier(const TTarget& target)
{
    const int at = target.folder.get();
    struct stat folder = {};
    const bool sticky = PosixCalls.fstat(at, &folder) != 0 || (folder.st_mode & S_ISVTX) != 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        TEarlier earlier;
        struct stat named = {};
        if (PosixCalls.fstatat(at, BackupFileName, &named, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return {};
            FailCreation(target, errno);
        }
        earlier.linked = S_ISLNK(named.st_mode);
        struct stat followed = named;
        // A link to a file that does not exist yet makes that file, as it would for any program.
        bool missing = false;
        if (earlier.linked && PosixCalls.fstatat(at, BackupFileName, &followed, 0) != 0) {
            if (errno != ENOENT)
                FailCreation(target, errno); // the kernel's own reason, its refusals too
            missing = true;
        }
        // Read access is for putting the earlier bytes back; a FIFO opened so would read itself.
        // Where the name went meanwhile, the file that the open makes has no permissions at all.
        const int access = missing || S_ISREG(followed.st_mode) ? O_RDWR : O_WRONLY;
        const int create = missing || earlier.linked || sticky ? O_CREAT : 0;
        TOwned<TDescriptor> file(Retried(PosixCalls.openat, at, BackupFileName,
                                         access | create | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                         mode_t(missing ? 0666 : 0)));
        if (!file) {
            if (errno == ENOENT && !missing) // gone meanwhile, as some FUSE file systems tell
                continue;
            if (errno == EWOULDBLOCK) // another program holds a lease on it
                FailInUse(target);
            FailCreation(target, errno);
        }
        struct stat opened = {};
        if (PosixCalls.fstat(file.get(), &opened) != 0) {
            if (errno == ENOENT) // replaced meanwhile, as some FUSE file systems tell
                continue;
            FailCreation(target, errno);
        }
        if (!missing && (!IsSameFile(opened, followed) ||
                         (opened.st_mode & S_IFMT) != (followed.st_mode & S_IFMT))) {
            RemoveIfMadeByTheOpen(at, opened);
            continue;
        }
        if (S_ISREG(opened.st_mode)) {
            if (!TakeLocks(file.get()))
                FailInUse(target);
            // The name must still lead to the file locked, or it is another one's to replace.
            struct stat now = {};
            if (PosixCalls.fstatat(at, BackupFileName, &now, 0) != 0 || !IsSameFile(opened, now))
                continue;
            // Its length and names as they are now that no other generation may change them.
            if (PosixCalls.fstat(file.get(), &opened) != 0)
                FailCreation(target, errno);
        }
        earlier.status = opened;
        earlier.file = std::move(file);
        return earlier;
    }
    FailInUse(target); // it keeps changing under us
}

} // namespace PosixLayer
