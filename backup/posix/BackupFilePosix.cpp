// DATA.BIN on POSIX systems: the road that a generation takes. The steps are in the units that
// PosixFile.h lists, one for each concern.
//
// DATA.BIN is opened as any program opens a file: a symbolic link is followed by the kernel, with
// the protections it applies for this user (fs.protected_symlinks in sticky folders), and the
// layer works from what was opened, never from a link it read itself.
//
// The usual road: the image goes into a new file beside DATA.BIN (unnamed where the file system
// allows it, else locked, and private until complete when it replaces one), is given all that made
// the earlier file its owner's (inode flags, owner, group, extended attributes with the ACL among
// them, mode), reaches the disk and is renamed over DATA.BIN. A new DATA.BIN is made as any new
// file is: the umask and the folder's default ACL give its mode and ACL.
//
// Where a new file could not carry all of that (a symbolic link, a file with other names, an owner
// or group or attribute that this user may not give, an append-only folder, a file that is a
// mount point of its own, a folder that refuses new files), the image is written over the earlier
// bytes in place: only once it is sure to fit, and with the earlier bytes put back if the write
// fails. That road can't survive a kill or a power cut in the middle, nor a disk that refuses both
// the image and the earlier bytes; README says so.
#include "PosixFile.h"

namespace PosixLayer {

namespace {

// A process killed for exceeding its file-size limit would never say why, and a write cut short
// by it would leave a fragment: refuse before writing.
void EnsureImageFitsFileSizeLimit(const TTarget& target)
{
    struct rlimit limit = {};
    if (PosixCalls.getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < BackupImageSize)
        FailWrite(target);
}

// The usual road, first with an unnamed file, then with a named one where an unnamed file can't
// be named here.
TRenameOutcome WriteNewFileUnnamedOrNamed(const TTarget& target, const TEarlier* earlier,
                                          const TBackupImage& image)
{
    const TRenameOutcome outcome = WriteNewFile(target, earlier, image, true);
    if (outcome != TRenameOutcome::CannotName)
        return outcome;
    return WriteNewFile(target, earlier, image, false);
}

} // namespace

} // namespace PosixLayer

void WriteBackupFile(const TBackupImage& image)
{
    using namespace PosixLayer;
    const TTarget target = LocateTarget();
    RemoveStaleTemporaries(target);
    EnsureImageFitsFileSizeLimit(target);

    const TEarlier earlier = OpenEarlier(target);
    if (!earlier.file) {
        // Nothing to write in place: the new file becomes DATA.BIN, or the generation fails.
        WriteNewFileUnnamedOrNamed(target, nullptr, image);
        return;
    }
    if (!S_ISREG(earlier.status.st_mode))
        return WriteToSpecialFile(target, earlier, image);
    if (RenameCanKeepTheFile(target, earlier) &&
        WriteNewFileUnnamedOrNamed(target, &earlier, image) == TRenameOutcome::Done)
        return;
    WriteInPlace(target, earlier, image);
}
