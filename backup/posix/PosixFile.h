// What the units of the Linux file layer share: the things that the road in BackupFilePosix.cpp
// works on, and its steps, each unit named for its concern, listed here in the order that a
// generation takes them.
#pragma once

#include "FileLayer.h"
#include "Owned.h"
#include "PosixCalls.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace PosixLayer {

// Repeats a call that a signal interrupted.
template <typename Call, typename... Args> auto Retried(Call call, Args... args)
{
    decltype(call(args...)) result;
    do
        result = call(args...);
    while (result == -1 && errno == EINTR);
    return result;
}

struct TDescriptor
{
    using TValue = int;
    static int Empty() { return -1; }
    static void Release(int fd) { PosixCalls.close(fd); }
};

struct TListing
{
    using TValue = DIR*;
    static DIR* Empty() { return nullptr; }
    static void Release(DIR* listing) { PosixCalls.closedir(listing); }
};

// Where DATA.BIN goes: the working folder, and DATA.BIN's full path there as the user is told it.
struct TTarget
{
    using TError = int; // errno's

    std::string shownPath;
    TOwned<TDescriptor> folder;
    bool listed = false; // opened for reading; else only as a path, as a write-only folder allows
};

// DATA.BIN as it was opened, its status read once it was locked.
struct TEarlier
{
    TOwned<TDescriptor> file;
    struct stat status = {};
    bool linked = false; // the name is a symbolic link, which the kernel followed
};

// A new file for the image, as this layer makes it, in the working folder. Its name goes while the
// file is still open and locked, so that no other generation can have taken the name meanwhile.
struct TTemporaryFile
{
    TOwned<TDescriptor> file;
    int folder = -1;
    std::string name;

    explicit TTemporaryFile(const TTarget& target) : folder(target.folder.get()) {}
    void RemoveName() const { PosixCalls.unlinkat(folder, name.c_str(), 0); }
};
using TTemporary = FileLayer::TTemporary<TTemporaryFile>;

// What the failures of FileLayer.h find here: errno's own words, none of which means that another
// program holds the file; for one that does, the system has no words.
inline std::string ShownPath(const TTarget& target) { return target.shownPath; }
FileLayer::TRefusal Refusal(const TTarget& target, int error);
inline std::string InUseText(const TTarget&) { return {}; }
using FileLayer::FailCreation;
using FileLayer::FailInUse;
using FileLayer::FailWrite;

inline bool IsSameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// New content keeps no privilege of the earlier one: not the set-user-ID bit, nor the set-group-ID
// bit where it makes a program run with the group (with group-execute), as the kernel sees to
// when anyone but root writes a file; nor file capabilities, which a write takes away too.
inline mode_t WithoutSetIdBits(mode_t mode)
{
    mode &= 07777 & ~mode_t(S_ISUID);
    return (mode & S_IXGRP) != 0 ? mode & ~mode_t(S_ISGID) : mode;
}

// Temporary files are named ".DATA.BIN-<16 hex digits>.tmp", so that a later generation can
// recognise one that a killed run left behind. A folder that can't be listed hides what killed
// runs left: there temporary files take only the first few numbers, which the clean-up tries one
// by one.
inline constexpr FileLayer::TTemporaryNames<char> TemporaryNames{".DATA.BIN-", ".tmp"};
inline constexpr int TemporaryNamesOfUnlistedFolders = 16;

// PosixTarget.cpp: the working folder, and the clean-up of the temporary files that killed
// generations left there.
TTarget LocateTarget();
void RemoveStaleTemporaries(const TTarget& target);

// PosixEarlier.cpp: DATA.BIN as it was, and the locks that keep other programs away from it.
TEarlier OpenEarlier(const TTarget& target);
bool TakeFileLock(int fd);
bool TakeRecordLock(int fd);
bool TakeLocks(int fd);

// PosixSpecialFile.cpp: a FIFO or a device under the name.
void WriteToSpecialFile(const TTarget& target, const TEarlier& earlier, const TBackupImage& image);

// PosixNewFile.cpp: the usual road, a new file that becomes DATA.BIN, or is renamed over the
// earlier one. The replacement says false where the new file could not be all that the earlier
// one was, or take its place; a lack of room or quota for it throws ENoRoom.
struct ENoRoom : EBackupError
{
    using EBackupError::EBackupError;
};
void WriteNewFile(const TTarget& target, const TBackupImage& image);
bool ReplaceWithNewFile(const TTarget& target, const TEarlier& earlier, const TBackupImage& image);

// PosixCarried.cpp: what makes the earlier file its owner's, read at one moment, and given to the
// new file.
struct TOwnership
{
    struct statx status = {}; // owner, group, mode, names, and the time of the latest change
    int flags = 0;            // inode flags, as chattr sets them
    std::uint32_t project = 0;
    std::vector<std::pair<std::string, std::vector<char>>>
        attributes; // extended, the ACL among them

    // The same, as far as a change would show: the values, and the change time.
    bool operator==(const TOwnership& other) const;
};
bool ReadOwnership(int earlier, TOwnership& ownership);
bool CarryInodeAttributes(const TOwnership& wanted, int file);
bool CarryOwnership(const TOwnership& wanted, int file);

// PosixInPlace.cpp: the image over the earlier bytes, where a new file can't take its place.
void WriteInPlace(const TTarget& target, const TEarlier& earlier, const TBackupImage& image);

} // namespace PosixLayer
