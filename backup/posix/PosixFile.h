// What the units of the POSIX file layer share: the things that the road in BackupFilePosix.cpp
// works on, and its steps, each unit named for its concern.
#pragma once

#include "FileLayer.h"
#include "Owned.h"
#include "PosixCalls.h"

#include <cerrno>
#include <string>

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

// DATA.BIN as it was opened.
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

bool IsSameFile(const struct stat& one, const struct stat& other);

// PosixTarget.cpp: the working folder, the names of temporary files, and the clean-up of those
// that killed generations left.
TTarget LocateTarget();
void RemoveStaleTemporaries(const TTarget& target);
std::string FreshTemporaryName(const TTarget& target, int attempt);

// PosixEarlier.cpp: DATA.BIN as it was, and the locks that keep other programs away from it.
TEarlier OpenEarlier(const TTarget& target);
bool TakeFileLock(int fd);
bool TakeRecordLock(int fd);
bool TakeLocks(int fd);

// PosixCarried.cpp: what makes a file its owner's, given to the new one.
bool CarryInodeFlags(int earlier, int file);
bool CarryOwnership(int earlier, const struct stat& was, int file);

// PosixNewFile.cpp: the usual road, a new file renamed over DATA.BIN.
enum class TRenameOutcome
{
    Done,
    WriteInPlace, // the new file could not be all that the earlier one was, or take its place
    CannotName,   // an unnamed file could not be given a name here
};
TRenameOutcome WriteNewFile(const TTarget& target, const TEarlier* earlier,
                            const TBackupImage& image, bool allowUnnamed);

// PosixInPlace.cpp: the image over the earlier bytes, where a new file can't take its place.
bool RenameCanKeepTheFile(const TTarget& target, const TEarlier& earlier);
void WriteInPlace(const TTarget& target, const TEarlier& earlier, const TBackupImage& image);

// PosixSpecialFile.cpp: a FIFO or a device under the name.
void WriteToSpecialFile(const TTarget& target, const TEarlier& earlier, const TBackupImage& image);

} // namespace PosixLayer
