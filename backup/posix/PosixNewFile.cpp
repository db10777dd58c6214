// The usual road: the image goes into a new file beside DATA.BIN, unnamed where the file system
// allows it, else locked under a fresh name, and that file becomes DATA.BIN once complete, by its
// name or by a rename over the earlier file.
#include "PosixFile.h"

#include <optional>
#include <system_error>
#include <utility>

#include <sys/file.h>

namespace PosixLayer {

namespace {

// A failure of the new file; one for lack of room or quota says so, since the earlier file's own
// room may do.
[[noreturn]] void FailNewFile(const TTarget& target, TBackupFailure kind, int error)
{
    if (error == ENOSPC || error == EDQUOT) {
        if (kind == TBackupFailure::WriteFailed)
            throw ENoRoom(kind, target.shownPath);
        throw ENoRoom(kind, target.shownPath, std::system_category().message(error));
    }
    if (kind == TBackupFailure::WriteFailed)
        FailWrite(target);
    FailCreation(target, error);
}

// The name to try on the given attempt, none when no other is left: in a folder that can't be
// listed only the few that the clean-up tries there, else a random one, or where the system gives
// no random number, those few again.
std::optional<std::string> FreshTemporaryName(const TTarget& target, int attempt)
{
    unsigned long long random = 0;
    if (target.listed && PosixCalls.getentropy(&random, sizeof random) == 0)
        return TemporaryNames.Name(random);
    if (attempt < TemporaryNamesOfUnlistedFolders)
        return TemporaryNames.Name(static_cast<unsigned long long>(attempt));
    return std::nullopt;
}

// Offers fresh temporary names to take() until it takes one: take() returns 0 when it did, EEXIST
// for another name, or the error that ends the search. Returns 0, or that error: EEXIST when no
// name was left.
template <typename Take> int TakeFreshName(const TTarget& target, Take take)
{
    for (int attempt = 0; attempt < FileLayer::TemporaryNameAttempts; ++attempt) {
        std::optional<std::string> name = FreshTemporaryName(target, attempt);
        if (!name)
            break;
        if (const int result = take(std::move(*name)); result != EEXIST)
            return result;
    }
    return EEXIST;
}

// An unnamed file is named through its path in /proc, the one way that needs no privilege: where
// that is missing, the file is made with a name from the start.
bool CanBeNamed(int fd)
{
    struct stat status = {};
    return PosixCalls.fstatat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), &status,
                              0) == 0;
}

// Makes the file that will hold the image: unnamed where the system can, otherwise with a fresh
// name, and locked from the start, so that no clean-up takes it for litter. Returns 0, or the
// error.
int CreateTemporary(TTemporary& temporary, const TTarget& target, mode_t mode)
{
    temporary.file.reset(
        Retried(PosixCalls.openat, temporary.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (temporary.file && CanBeNamed(temporary.file.get())) {
        // Still locked once it is DATA.BIN, until this generation ends.
        (void)TakeLocks(temporary.file.get());
        return 0;
    }
    // Unsupported here, or refused for a reason that a named file meets too and tells better
    // (a removed folder gives EPERM for an unnamed file and ENOENT for a named one).
    temporary.file.reset();

    // A named file exists before it can be locked. The folder's lock, held shared meanwhile, keeps
    // the clean-up of other generations away; where it can't be had, a file that a clean-up took
    // all the same is left to it and another one made.
    const bool shielded = Retried(PosixCalls.flock, temporary.folder, LOCK_SH | LOCK_NB) == 0;
    const int result = TakeFreshName(target, [&](std::string name) {
        TOwned<TDescriptor> file(Retried(PosixCalls.openat, temporary.folder, name.c_str(),
                                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!file)
            return errno;
        if (!TakeFileLock(file.get()))
            return EEXIST; // a clean-up holds it, and removes it
        // One may have removed it before it was locked, and the name may be another's since.
        struct stat opened = {}, named = {};
        const bool known = PosixCalls.fstat(file.get(), &opened) == 0;
        if (PosixCalls.fstatat(temporary.folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
                ? errno == ENOENT
                : known && !IsSameFile(opened, named))
            return EEXIST;
        (void)TakeRecordLock(file.get());
        temporary.file = std::move(file);
        temporary.name = std::move(name);
        return 0;
    });
    if (shielded)
        (void)Retried(PosixCalls.flock, temporary.folder, LOCK_UN);
    return result;
}

// The whole image, carried on where a write stopped short, so that a full disk says so.
void WriteWhole(const TTarget& target, const TTemporary& temporary, const TBackupImage& image)
{
    std::size_t written = 0;
    while (written < image.size()) {
        const ssize_t result = Retried(PosixCalls.write, temporary.file.get(),
                                       image.data() + written, image.size() - written);
        if (result <= 0)
            FailNewFile(target, TBackupFailure::WriteFailed, result < 0 ? errno : ENOSPC);
        written += static_cast<std::size_t>(result);
    }
}

void Flush(const TTarget& target, const TTemporary& temporary)
{
    if (Retried(PosixCalls.fsync, temporary.file.get()) != 0)
        FailNewFile(target, TBackupFailure::WriteFailed, errno);
}

// Gives an unnamed file the name. Returns 0, or the error.
int LinkAs(const TTemporary& temporary, const std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(temporary.file.get());
    return PosixCalls.linkat(AT_FDCWD, self.c_str(), temporary.folder, name.c_str(),
                             AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
}

// Makes the new name durable. A folder opened only as a path can't be flushed on its own, nor can
// that of some file systems: then the whole file system is, through the new file. A failure here
// comes after DATA.BIN has the image; README says what the user is told then.
void FlushFolder(const TTarget& target, const TTemporary& temporary)
{
    if (target.listed) {
        if (Retried(PosixCalls.fsync, target.folder.get()) == 0)
            return;
        if (errno != EINVAL && errno != ENOTSUP && errno != ENOSYS)
            FailWrite(target);
    }
    if (Retried(PosixCalls.syncfs, temporary.file.get()) != 0)
        FailWrite(target);
}

// Whether the earlier file is as it was read, just before the rename: a change that another
// program made meanwhile (a mode, an ACL, an owner, another name) would be lost with it. Anything
// but a new name is carried again, and looked at once more.
bool EarlierFileStaysAsRead(const TTarget& target, const TEarlier& earlier, TOwnership& read,
                            const TTemporary& temporary)
{
    constexpr int Carries = 3;
    for (int carry = 0; carry < Carries; ++carry) {
        TOwnership now;
        if (!ReadOwnership(earlier.file.get(), now) || now.status.stx_nlink != 1)
            return false;
        if (now == read)
            return true;
        if (!CarryInodeAttributes(now, temporary.file.get()) ||
            !CarryOwnership(now, temporary.file.get()))
            return false;
        Flush(target, temporary);
        read = std::move(now);
    }
    return false; // it keeps changing: written in place, it keeps every change
}

} // namespace

// A new DATA.BIN gets its mode and ACL from the system, as any new file does, and an unnamed one
// goes straight to its name, which an append-only folder allows too.
void WriteNewFile(const TTarget& target, const TBackupImage& image)
{
    TTemporary temporary(target);
    if (const int created = CreateTemporary(temporary, target, 0666); created != 0)
        FailNewFile(target, TBackupFailure::CannotCreate, created);
    WriteWhole(target, temporary, image);
    Flush(target, temporary);
    if (temporary.name.empty()) {
        if (const int named = LinkAs(temporary, BackupFileName); named != 0) {
            if (named == EEXIST) // another program is making DATA.BIN right now
                FailInUse(target);
            FailNewFile(target, TBackupFailure::CannotCreate, named);
        }
    } else if (PosixCalls.renameat(temporary.folder, temporary.name.c_str(), temporary.folder,
                                   BackupFileName) != 0) {
        FailNewFile(target, TBackupFailure::CannotCreate, errno);
    }
    temporary.name.clear(); // it is DATA.BIN now, to be kept
    FlushFolder(target, temporary);
}

// The replacement is private until it is all that the earlier file was, ACL and owner included.
bool ReplaceWithNewFile(const TTarget& target, const TEarlier& earlier, const TBackupImage& image)
{
    TOwnership ownership;
    if (!ReadOwnership(earlier.file.get(), ownership))
        return false;
    TTemporary temporary(target);
    if (const int created = CreateTemporary(temporary, target, 0600); created != 0) {
        // The folder takes no new file, or none of ours, though DATA.BIN may still be writable.
        if (created == EACCES || created == EPERM || created == EEXIST)
            return false;
        FailNewFile(target, TBackupFailure::CannotCreate, created);
    }
    const int fd = temporary.file.get();
    if (!CarryInodeAttributes(ownership, fd))
        return false;
    WriteWhole(target, temporary, image);
    if (!CarryOwnership(ownership, fd))
        return false;
    Flush(target, temporary);
    if (temporary.name.empty()) {
        const int named = TakeFreshName(target, [&](const std::string& name) {
            const int result = LinkAs(temporary, name);
            if (result == 0)
                temporary.name = name;
            return result;
        });
        // Every name that the clean-up would find is another user's, or the folder takes only
        // files of its own project (XFS), as a rename would tell too.
        if (named == EEXIST || named == EXDEV)
            return false;
        if (named != 0)
            FailNewFile(target, TBackupFailure::CannotCreate, named);
    }
    // The name must still lead to the earlier file, or another program's file would go.
    struct stat named = {};
    if (PosixCalls.fstatat(temporary.folder, BackupFileName, &named, AT_SYMLINK_NOFOLLOW) != 0)
        FailCreation(target, errno);
    if (!IsSameFile(named, earlier.status))
        FailInUse(target);
    if (!EarlierFileStaysAsRead(target, earlier, ownership, temporary))
        return false;
    if (PosixCalls.renameat(temporary.folder, temporary.name.c_str(), temporary.folder,
                            BackupFileName) != 0) {
        // A sticky folder refuses to replace another user's file, which may be writable itself;
        // a file that is a mount point of its own can't be replaced, only written; a folder that
        // gives its project to new files takes no file of another project (XFS).
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EBUSY || error == EXDEV)
            return false;
        FailNewFile(target, TBackupFailure::CannotCreate, error);
    }
    temporary.name.clear(); // it is DATA.BIN now, to be kept
    FlushFolder(target, temporary);
    return true;
}

} // namespace PosixLayer
