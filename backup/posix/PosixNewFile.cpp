// The usual road: the image goes into a new file beside DATA.BIN, unnamed where the file system
// allows it, else locked under a fresh name, and that file is renamed over DATA.BIN once complete.
#include "PosixFile.h"

#include <utility>

#include <sys/file.h>

namespace PosixLayer {

namespace {

// Offers fresh temporary names to take() until it takes one: take() returns 0 when it did, EEXIST
// for another name, or the error that ends the search. Returns 0, or that error.
template <typename Take> int TakeFreshName(const TTarget& target, Take take)
{
    for (int attempt = 0; attempt < FileLayer::TemporaryNameAttempts; ++attempt) {
        if (const int result = take(FreshTemporaryName(target, attempt)); result != EEXIST)
            return result;
    }
    return EEXIST;
}

void WriteWhole(const TTarget& target, const TOwned<TDescriptor>& file, const TBackupImage& image)
{
    if (Retried(PosixCalls.write, file.get(), image.data(), image.size()) !=
        static_cast<ssize_t>(image.size()))
        FailWrite(target);
}

// Makes the file that will hold the image: unnamed where the system can, otherwise with a fresh
// name, and locked from the start, so that no clean-up takes it for litter. Returns 0, or the
// error.
int CreateTemporary(TTemporary& temporary, const TTarget& target, mode_t mode, bool allowUnnamed)
{
#ifdef O_TMPFILE
    if (allowUnnamed) {
        temporary.file.reset(Retried(PosixCalls.openat, temporary.folder, ".",
                                     O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (temporary.file) {
            // Still locked once it is DATA.BIN, until this generation ends.
            (void)TakeLocks(temporary.file.get());
            return 0;
        }
        // Unsupported here, or refused for a reason that a named file meets too and tells better
        // (a removed folder gives EPERM for an unnamed file and ENOENT for a named one).
    }
#else
    (void)allowUnnamed;
#endif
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

// Gives an unnamed file the name. Returns 0, or the error.
int LinkAs(const TTemporary& temporary, const std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(temporary.file.get());
    int result = PosixCalls.linkat(AT_FDCWD, self.c_str(), temporary.folder, name.c_str(),
                                   AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
    if (result != 0 && errno == ENOENT) // no /proc: the privileged way may still work
        result = PosixCalls.linkat(temporary.file.get(), "", temporary.folder, name.c_str(),
                                   AT_EMPTY_PATH);
#endif
    return result == 0 ? 0 : errno;
}

// Gives an unnamed file a fresh temporary name. Returns 0, or the error.
int NameTemporary(TTemporary& temporary, const TTarget& target)
{
    return TakeFreshName(target, [&](const std::string& name) {
        const int result = LinkAs(temporary, name);
        if (result == 0)
            temporary.name = name;
        return result;
    });
}

// Makes the rename durable. A folder opened only as a path can't be flushed on its own, nor can
// that of some file systems: then the whole file system is, through the new file.
void FlushFolder(const TTarget& target, const TOwned<TDescriptor>& file)
{
    if (target.listed) {
        if (Retried(PosixCalls.fsync, target.folder.get()) == 0)
            return;
        if (errno != EINVAL && errno != ENOTSUP && errno != ENOSYS)
            FailWrite(target);
    }
    if (Retried(PosixCalls.syncfs, file.get()) != 0)
        FailWrite(target);
}

// Renames the complete new file over DATA.BIN, or gives an unnamed one the name DATA.BIN where
// there is no earlier file, and makes that durable.
TRenameOutcome PutInPlace(const TTarget& target, TTemporary& temporary, const TEarlier* earlier)
{
    if (temporary.name.empty()) {
        // A new DATA.BIN takes its name at once, a replacement a temporary one first.
        const int named =
            earlier ? NameTemporary(temporary, target) : LinkAs(temporary, BackupFileName);
        if (named == ENOENT || named == EPERM || named == EINVAL)
            return TRenameOutcome::CannotName;
        if (named == EEXIST && !earlier) // another program is making DATA.BIN right now
            FailInUse(target);
        if (named != 0)
            FailCreation(target, named);
        if (!earlier) {
            FlushFolder(target, temporary.file);
            return TRenameOutcome::Done;
        }
    }
    if (PosixCalls.renameat(temporary.folder, temporary.name.c_str(), temporary.folder,
                            BackupFileName) != 0) {
        // A sticky folder refuses to replace another user's file, which may be writable itself;
        // a file that is a mount point of its own can't be replaced, only written.
        const int error = errno;
        if (earlier && (error == EACCES || error == EPERM || error == EBUSY))
            return TRenameOutcome::WriteInPlace;
        FailCreation(target, error);
    }
    temporary.name.clear(); // it is DATA.BIN now, to be kept
    FlushFolder(target, temporary.file);
    return TRenameOutcome::Done;
}

} // namespace

// Without an earlier file, the new one gets its mode and ACL from the system, and an unnamed one
// goes straight to its name, which an append-only folder allows too.
TRenameOutcome WriteNewFile(const TTarget& target, const TEarlier* earlier,
                            const TBackupImage& image, bool allowUnnamed)
{
    TTemporary temporary(target);
    // Private until it is all that the earlier file was, ACL and owner included.
    const int created = CreateTemporary(temporary, target, earlier ? 0600 : 0666, allowUnnamed);
    if (created != 0) {
        // The folder takes no new file, though DATA.BIN may still be writable.
        if (earlier && (created == EACCES || created == EPERM))
            return TRenameOutcome::WriteInPlace;
        FailCreation(target, created);
    }
    const int fd = temporary.file.get();
    if (earlier && !CarryInodeFlags(earlier->file.get(), fd))
        return TRenameOutcome::WriteInPlace;
    WriteWhole(target, temporary.file, image);
    if (earlier && !CarryOwnership(earlier->file.get(), earlier->status, fd))
        return TRenameOutcome::WriteInPlace;
    if (Retried(PosixCalls.fsync, fd) != 0)
        FailWrite(target);
    return PutInPlace(target, temporary, earlier);
}

} // namespace PosixLayer
