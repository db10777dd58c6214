// DATA.BIN on Linux: the road that a generation takes, and the fork where it picks how DATA.BIN
// gets the image. The steps are in the units that PosixFile.h lists, one for each concern.
//
// DATA.BIN is opened as any program opens a file for writing: a symbolic link is followed by the
// kernel, with the protections it applies for this user in sticky folders (fs.protected_symlinks,
// fs.protected_regular, fs.protected_fifos), and the layer works from what was opened, never
// from a link it read itself.
//
// The usual road: the image goes into a new file beside DATA.BIN (unnamed where the file system
// allows it, else locked, and private until complete when it replaces one), is given all that made
// the earlier file its owner's (inode flags, project ID, owner, group, extended attributes with
// the ACL among them, mode, but never set-ID bits or file capabilities, which no new content
// keeps), reaches the disk and is renamed over DATA.BIN, once a last look has found the earlier
// file as it was read. A new DATA.BIN is made as any new file is: the umask and the folder's
// default ACL give its mode and ACL.
//
// Where a new file could not be all that the earlier one was (a symbolic link, a file with other
// names, an owner or group or attribute that this user may not give, an append-only folder, a file
// that is a mount point of its own, a folder that refuses new files, a disk without room for one
// while the earlier file holds as much as the image), the image is written over the earlier bytes
// in place, with the earlier bytes put back if the write fails. That road can't survive a kill or
// a power cut in the middle, nor a disk that refuses both the image and the earlier bytes; README
// says so.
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

// Whether a file renamed over DATA.BIN could be all that the earlier one was: not when the name is
// a symbolic link or the file has other names, whose readers would keep the earlier bytes, nor in
// an append-only folder, which keeps every name that it is given, temporary ones too.
bool RenameCanKeepTheFile(const TTarget& target, const TEarlier& earlier)
{
    if (earlier.linked || earlier.status.st_nlink != 1)
        return false;
    struct statx folder = {};
    return PosixCalls.statx(target.folder.get(), "", AT_EMPTY_PATH, 0, &folder) != 0 ||
           (folder.stx_attributes & folder.stx_attributes_mask & STATX_ATTR_APPEND) == 0;
}

// Written in place, the image takes the earlier file's own room, where that is as large.
bool EarlierFileHoldsTheImage(const TEarlier& earlier)
{
    return earlier.status.st_size >= static_cast<off_t>(BackupImageSize);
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
    if (!earlier.file)
        return WriteNewFile(target, image); // nothing to write in place: made whole, or not at all
    if (!S_ISREG(earlier.status.st_mode))
        return WriteToSpecialFile(target, earlier, image);
    if (RenameCanKeepTheFile(target, earlier)) {
        try {
            if (ReplaceWithNewFile(target, earlier, image))
                return;
        } catch (const ENoRoom&) {
            if (!EarlierFileHoldsTheImage(earlier))
                throw;
        }
    }
    WriteInPlace(target, earlier, image);
}
