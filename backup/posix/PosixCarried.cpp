// What makes a file its owner's, given to the new file that is to replace DATA.BIN: inode flags,
// owner and group, extended attributes with the ACL among them, and mode.
#include "PosixFile.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#ifdef __linux__
#include <linux/fs.h>
#endif

namespace PosixLayer {

namespace {

#ifdef FS_IOC_GETFLAGS
// The inode flags that a user sets on a file with chattr and that a new file can be given before
// it holds anything. Append-only and immutable files can't be replaced at all, so never get here.
constexpr int CarriedInodeFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL |
                                  FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL |
                                  FS_NOTAIL_FL | FS_NOCOW_FL | FS_DAX_FL | FS_PROJINHERIT_FL;
#else
constexpr int CarriedInodeFlags = 0;
#endif

// What a call of the extended attributes' kind reads: asked with no buffer it tells the size, then
// fills one, and says ERANGE when the bytes grew meanwhile. Nothing when it fails; errno says why.
template <typename Read> std::optional<std::vector<char>> ReadWhole(Read read)
{
    for (;;) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0)
            return std::nullopt;
        std::vector<char> bytes(static_cast<std::size_t>(size));
        const ssize_t got = read(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(static_cast<std::size_t>(got));
            return bytes;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
}

// The names of a file's extended attributes; none where the file system has none, nothing when
// they can't be known.
std::optional<std::vector<std::string>> AttributeNames(int fd)
{
    const auto list = ReadWhole(
        [fd](char* names, std::size_t size) { return PosixCalls.flistxattr(fd, names, size); });
    if (!list)
        return errno == ENOTSUP || errno == ENOSYS ? std::make_optional<std::vector<std::string>>()
                                                   : std::nullopt;
    std::vector<std::string> names;
    for (std::string_view rest(list->data(), list->size()); !rest.empty();) {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        names.emplace_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return names;
}

// An attribute's value; nothing when the file has none or it can't be read (errno says which).
std::optional<std::vector<char>> AttributeValue(int fd, const std::string& name)
{
    return ReadWhole([fd, &name](char* value, std::size_t size) {
        return PosixCalls.fgetxattr(fd, name.c_str(), value, size);
    });
}

// Gives the new file exactly the earlier one's extended attributes: its ACL
// (system.posix_acl_access), the user's own, and any other this user may set; an ACL that the
// new file took from the folder goes. False when that can't be done.
bool CarryExtendedAttributes(int earlier, int file)
{
    const auto names = AttributeNames(earlier);
    const auto present = AttributeNames(file);
    if (!names || !present)
        return false;
    for (const std::string& name : *present) {
        if (std::find(names->begin(), names->end(), name) == names->end() &&
            PosixCalls.fremovexattr(file, name.c_str()) != 0 && errno != ENODATA)
            return false;
    }
    for (const std::string& name : *names) {
        const auto value = AttributeValue(earlier, name);
        if (!value) {
            if (errno == ENODATA) // removed meanwhile
                continue;
            return false;
        }
        if (AttributeValue(file, name) == value) // one the system gave it already
            continue;
        if (PosixCalls.fsetxattr(file, name.c_str(), value->data(), value->size(), 0) != 0)
            return false;
    }
    return true;
}

bool NoInodeFlagsHere(int error)
{
    return error == ENOTTY || error == ENOTSUP || error == ENOSYS || error == EINVAL;
}

} // namespace

// Gives the new file, while it is still empty, the inode flags that the user set on the earlier
// one. False when it can't have them.
bool CarryInodeFlags(int earlier, int file)
{
    int wanted = 0, flags = 0;
    if (PosixCalls.getInodeFlags(earlier, &wanted) != 0 && !NoInodeFlagsHere(errno))
        return false;
    if (PosixCalls.getInodeFlags(file, &flags) != 0 && !NoInodeFlagsHere(errno))
        return false;
    if (((wanted ^ flags) & CarriedInodeFlags) == 0)
        return true;
    return PosixCalls.setInodeFlags(file, (flags & ~CarriedInodeFlags) |
                                              (wanted & CarriedInodeFlags)) == 0 &&
           PosixCalls.getInodeFlags(file, &flags) == 0 &&
           ((wanted ^ flags) & CarriedInodeFlags) == 0;
}

// Gives the new file the earlier one's owner, group, extended attributes and mode, in that order:
// a change of owner clears the set-user-ID bit and file capabilities, and an ACL sets the mode's
// permission bits. False when it can't have them all.
bool CarryOwnership(int earlier, const struct stat& was, int file)
{
    struct stat status = {};
    if (PosixCalls.fstat(file, &status) != 0)
        return false;
    // Owner and group one at a time: a user may give a file one of their groups, never an owner.
    if (status.st_uid != was.st_uid && PosixCalls.fchown(file, was.st_uid, gid_t(-1)) != 0)
        return false;
    if (status.st_gid != was.st_gid && PosixCalls.fchown(file, uid_t(-1), was.st_gid) != 0)
        return false;
    if (!CarryExtendedAttributes(earlier, file) || PosixCalls.fstat(file, &status) != 0)
        return false;
    // The system clears a set-group-ID bit for a group that the user is not in: checked below.
    if ((status.st_mode & 07777) != (was.st_mode & 07777) &&
        PosixCalls.fchmod(file, was.st_mode & 07777) != 0)
        return false;
    return PosixCalls.fstat(file, &status) == 0 && status.st_uid == was.st_uid &&
           status.st_gid == was.st_gid && (status.st_mode & 07777) == (was.st_mode & 07777);
}

} // namespace PosixLayer
