// The working folder, what its failures come to, and the clean-up of the temporary
// files that killed generations left there.
#include "PosixFile.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/file.h>

namespace PosixLayer {

namespace {

// The working folder as well as it can be known: also when it has been removed, which getcwd
// refuses to tell but the process's own record still says.
std::string WorkingFolder()
{
    std::vector<char> buffer(256);
    while (PosixCalls.getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            std::vector<char> link(4096);
            const ssize_t length =
                PosixCalls.readlinkat(AT_FDCWD, "/proc/self/cwd", link.data(), link.size());
            std::string folder(link.data(), static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
            constexpr std::string_view removed = " (deleted)";
            if (folder.ends_with(removed))
                folder.resize(folder.size() - removed.size());
            return folder.starts_with('/') ? folder : std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// Removes the named file if a killed generation left it: a regular file that no live generation
// holds locked.
void RemoveIfStale(int folder, const std::string& name)
{
    const TOwned<TDescriptor> file(
        Retried(PosixCalls.openat, folder, name.c_str(),
                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode_t(0)));
    struct stat opened = {}, named = {};
    if (file && PosixCalls.fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
        Retried(PosixCalls.flock, file.get(), LOCK_EX | LOCK_NB) == 0 &&
        PosixCalls.fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        IsSameFile(opened, named))
        PosixCalls.unlinkat(folder, name.c_str(), 0);
}

// The temporary names in a folder that can be listed.
std::vector<std::string> ListedTemporaries(int folder)
{
    std::vector<std::string> names;
    TOwned<TDescriptor> fd(
        Retried(PosixCalls.openat, folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, mode_t(0)));
    if (!fd)
        return names;
    const TOwned<TListing> listing(PosixCalls.fdopendir(fd.get()));
    if (!listing)
        return names;
    fd.release(); // closed with the listing
    while (const dirent* entry = PosixCalls.readdir(listing.get())) {
        if (TemporaryNames.IsTemporaryName(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    return names;
}

} // namespace

FileLayer::TRefusal Refusal(const TTarget&, int error)
{
    return {TBackupFailure::CannotCreate, std::system_category().message(error)};
}

TTarget LocateTarget()
{
    TTarget target;
    const std::string path = WorkingFolder();
    target.shownPath = path.empty() ? std::string(BackupFileName)
                                    : path + (path.ends_with('/') ? "" : "/") + BackupFileName;
    target.folder.reset(
        Retried(PosixCalls.openat, AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, mode_t(0)));
    target.listed = bool(target.folder);
    // A folder that may be written but not listed still takes the file.
    if (!target.folder && errno == EACCES)
        target.folder.reset(
            Retried(PosixCalls.openat, AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, mode_t(0)));
    if (!target.folder)
        FailCreation(target, errno);
    return target;
}

// Removes the temporary files that killed generations left in the folder: in one that can't be
// listed, under every name that a generation may give one there. A live generation holds a lock
// on its own; one that is making a named file holds the folder's lock shared until its
// file is locked too, so the clean-up waits for a moment when no generation does.
void RemoveStaleTemporaries(const TTarget& target)
{
    const int folder = target.folder.get();
    if (!target.listed) {
        for (int number = 0; number < TemporaryNamesOfUnlistedFolders; ++number)
            RemoveIfStale(folder, TemporaryNames.Name(static_cast<unsigned long long>(number)));
        return;
    }
    // A folder that can't be locked at all still gets its clean-up.
    if (Retried(PosixCalls.flock, folder, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return;
    for (const std::string& name : ListedTemporaries(folder))
        RemoveIfStale(folder, name);
    (void)Retried(PosixCalls.flock, folder, LOCK_UN);
}

} // namespace PosixLayer
