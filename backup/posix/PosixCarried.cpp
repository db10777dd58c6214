// What makes a file its owner's, read from the earlier file at one moment and given to the new
// file that is to replace DATA.BIN: inode flags, project ID, owner and group, extended attributes
// with the ACL among them, and mode.
#include "PosixFile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace PosixLayer {

namespace {

// The inode flags that a user sets on a file with chattr and that a new file can be given before
// it holds anything. Append-only and immutable files can't be replaced at all, so never get here.
constexpr int CarriedInodeFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL |
                                  FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL |
                                  FS_NOTAIL_FL | FS_NOCOW_FL | FS_DAX_FL | FS_PROJINHERIT_FL;

// What the status says of a file's owner, group, mode and names, and when any of it last changed.
constexpr unsigned int OwnershipStatus =
    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_CTIME;

// File capabilities, which no new content keeps.
constexpr char CapabilityAttribute[] = "security.capability";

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

// Gives the new file exactly the wanted extended attributes, but file capabilities: its ACL
// (system.posix_acl_access), the user's own, and any other this user may set; one that the new
// file took from the folder, or that the earlier file lost meanwhile, goes. False when that can't
// be done.
bool CarryExtendedAttributes(const TOwnership& wanted, int file)
{
    const auto present = AttributeNames(file);
    if (!present)
        return false;
    const auto isWanted = [&](const std::string& name) {
        return name != CapabilityAttribute &&
               std::any_of(wanted.attributes.begin(), wanted.attributes.end(),
                           [&](const auto& attribute) { return attribute.first == name; });
    };
    for (const std::string& name : *present) {
        if (!isWanted(name) && PosixCalls.fremovexattr(file, name.c_str()) != 0 && errno != ENODATA)
            return false;
    }
    for (const auto& [name, value] : wanted.attributes) {
        if (name == CapabilityAttribute || AttributeValue(file, name) == value) // given already
            continue;
        if (PosixCalls.fsetxattr(file, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }
    return true;
}

bool NoInodeAttributesHere(int error)
{
    return error == ENOTTY || error == ENOTSUP || error == ENOSYS || error == EINVAL;
}

// The project ID, which counts the file's blocks towards a project's quota; 0, as every file has,
// where the file system has none.
bool ReadProject(int fd, std::uint32_t& project)
{
    struct fsxattr attributes = {};
    if (PosixCalls.getFsxattr(fd, &attributes) != 0)
        return NoInodeAttributesHere(errno);
    project = attributes.fsx_projid;
    return true;
}

} // namespace

bool TOwnership::operator==(const TOwnership& other) const
{
    const auto same = [](const struct statx_timestamp& one, const struct statx_timestamp& two) {
        return one.tv_sec == two.tv_sec && one.tv_nsec == two.tv_nsec;
    };
    return status.stx_mode == other.status.stx_mode && status.stx_nlink == other.status.stx_nlink &&
           status.stx_uid == other.status.stx_uid && status.stx_gid == other.status.stx_gid &&
           same(status.stx_ctime, other.status.stx_ctime) && flags == other.flags &&
           project == other.project && attributes == other.attributes;
}

// Reads what makes the file its owner's. The status comes last: any change after the values were
// read shows in its change time, and where that is too coarse to tell, in the values next time.
bool ReadOwnership(int earlier, TOwnership& ownership)
{
    if (PosixCalls.getInodeFlags(earlier, &ownership.flags) != 0) {
        if (!NoInodeAttributesHere(errno))
            return false;
        ownership.flags = 0;
    }
    if (!ReadProject(earlier, ownership.project))
        return false;
    const auto names = AttributeNames(earlier);
    if (!names)
        return false;
    ownership.attributes.clear();
    for (const std::string& name : *names) {
        auto value = AttributeValue(earlier, name);
        if (!value) {
            if (errno == ENODATA) // removed meanwhile
                continue;
            return false;
        }
        ownership.attributes.emplace_back(name, std::move(*value));
    }
    return PosixCalls.statx(earlier, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, OwnershipStatus,
                            &ownership.status) == 0 &&
           (ownership.status.stx_mask & OwnershipStatus) == OwnershipStatus;
}

// Gives the new file the wanted inode flags and project ID, while it is still empty, so that its
// blocks count towards that project from the first. False when it can't have them.
bool CarryInodeAttributes(const TOwnership& wanted, int file)
{
    int flags = 0;
    if (PosixCalls.getInodeFlags(file, &flags) != 0 && !NoInodeAttributesHere(errno))
        return false;
    if (((wanted.flags ^ flags) & CarriedInodeFlags) != 0 &&
        (PosixCalls.setInodeFlags(file, (flags & ~CarriedInodeFlags) |
                                            (wanted.flags & CarriedInodeFlags)) != 0 ||
         PosixCalls.getInodeFlags(file, &flags) != 0 ||
         ((wanted.flags ^ flags) & CarriedInodeFlags) != 0))
        return false;
    struct fsxattr attributes = {};
    if (PosixCalls.getFsxattr(file, &attributes) != 0) {
        if (!NoInodeAttributesHere(errno))
            return false;
        return wanted.project == 0; // none here, so 0
    }
    if (attributes.fsx_projid == wanted.project)
        return true;
    // The file's owner may set it, but not within a user namespace, nor past what the file system
    // counts.
    attributes.fsx_projid = wanted.project;
    std::uint32_t project = 0;
    return PosixCalls.setFsxattr(file, &attributes) == 0 && ReadProject(file, project) &&
           project == wanted.project;
}

// Gives the new file the wanted owner, group, extended attributes and mode, in that order: a
// change of owner clears the set-user-ID bit, and an ACL sets the mode's permission bits. False
// when it can't have them all.
bool CarryOwnership(const TOwnership& wanted, int file)
{
    const uid_t owner = wanted.status.stx_uid;
    const gid_t group = wanted.status.stx_gid;
    const mode_t mode = WithoutSetIdBits(wanted.status.stx_mode);
    struct stat status = {};
    if (PosixCalls.fstat(file, &status) != 0)
        return false;
    // Owner and group one at a time: a user may give a file one of their groups, never an owner.
    if (status.st_uid != owner && PosixCalls.fchown(file, owner, gid_t(-1)) != 0)
        return false;
    if (status.st_gid != group && PosixCalls.fchown(file, uid_t(-1), group) != 0)
        return false;
    if (!CarryExtendedAttributes(wanted, file) || PosixCalls.fstat(file, &status) != 0)
        return false;
    // The system clears a set-group-ID bit for a group that the user is not in: checked below.
    if ((status.st_mode & 07777) != mode && PosixCalls.fchmod(file, mode) != 0)
        return false;
    return PosixCalls.fstat(file, &status) == 0 && status.st_uid == owner &&
           status.st_gid == group && (status.st_mode & 07777) == mode;
}

} // namespace PosixLayer
