// DATA.BIN on POSIX systems.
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
#include "BackupGeneration.h"
#include "PosixCalls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/file.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

namespace {

// Temporary files are named ".DATA.BIN-<16 hex digits>.tmp", so that a later generation can
// recognise one that a killed run left behind.
constexpr char TemporaryPrefix[] = ".DATA.BIN-";
constexpr char TemporarySuffix[] = ".tmp";
constexpr std::size_t TemporaryDigits = 16;
constexpr std::size_t TemporaryNameLength =
    sizeof TemporaryPrefix - 1 + TemporaryDigits + sizeof TemporarySuffix - 1;
// A folder that can't be listed hides what killed runs left: there temporary files take the
// first free one of these few names, which the clean-up can try one by one.
constexpr int TemporaryNamesOfUnlistedFolders = 16;

#ifdef FS_IOC_GETFLAGS
// The inode flags that a user sets on a file with chattr and that a new file can be given before
// it holds anything. Append-only and immutable files can't be replaced at all, so never get here.
constexpr int CarriedInodeFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL |
                                  FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL |
                                  FS_NOTAIL_FL | FS_NOCOW_FL | FS_DAX_FL | FS_PROJINHERIT_FL;
#else
constexpr int CarriedInodeFlags = 0;
#endif
#ifdef STATX_ATTR_APPEND
constexpr std::uint64_t AppendOnlyAttribute = STATX_ATTR_APPEND;
#else
constexpr std::uint64_t AppendOnlyAttribute = 0;
#endif

// Repeats a call that a signal interrupted.
template <typename Call, typename... Args> auto Retried(Call call, Args... args)
{
    decltype(call(args...)) result;
    do
        result = call(args...);
    while (result == -1 && errno == EINTR);
    return result;
}

class TDescriptor
{
public:
    TDescriptor() = default;
    explicit TDescriptor(int fd) : fd_(fd) {}
    TDescriptor(TDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TDescriptor& operator=(TDescriptor&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~TDescriptor()
    {
        if (fd_ >= 0)
            PosixCalls.close(fd_);
    }

    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// The working folder, where DATA.BIN and the temporary files are, and what the user is told.
struct TFolder
{
    std::string shownPath; // the working folder's DATA.BIN
    TDescriptor fd;
    bool listed = false; // opened for reading; else only as a path, as a write-only folder allows
};

// DATA.BIN as it was opened.
struct TEarlier
{
    TDescriptor file;
    struct stat status = {};
    bool linked = false; // the name is a symbolic link, which the kernel followed
};

// A new file for the image. Its name, while it has one of its own, goes when this does.
struct TTemporary
{
    TDescriptor file;
    int folder = -1;
    std::string name;

    explicit TTemporary(const TFolder& where) : folder(where.fd.get()) {}
    TTemporary(const TTemporary&) = delete;
    TTemporary& operator=(const TTemporary&) = delete;
    ~TTemporary()
    {
        if (!name.empty())
            PosixCalls.unlinkat(folder, name.c_str(), 0);
    }
};

[[noreturn]] void FailCreation(const std::string& shownPath, int error)
{
    throw EBackupError(CreationErrorText(shownPath, std::system_category().message(error)));
}

[[noreturn]] void FailInUse(const std::string& shownPath)
{
    throw EBackupError(CreationErrorText(shownPath, FileInUseText));
}

[[noreturn]] void FailWrite() { throw EBackupError(WriteErrorText); }

bool IsSameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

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

TFolder OpenFolder()
{
    TFolder folder;
    const std::string path = WorkingFolder();
    folder.shownPath = path.empty() ? std::string(BackupFileName)
                                    : path + (path.ends_with('/') ? "" : "/") + BackupFileName;
    int fd =
        Retried(PosixCalls.openat, AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, mode_t(0));
    folder.listed = fd >= 0;
#ifdef O_PATH
    // A folder that may be written but not listed still takes the file.
    if (fd < 0 && errno == EACCES)
        fd = Retried(PosixCalls.openat, AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, mode_t(0));
#endif
    if (fd < 0)
        FailCreation(folder.shownPath, errno);
    folder.fd = TDescriptor(fd);
    return folder;
}

bool IsTemporaryName(std::string_view name)
{
    if (name.size() != TemporaryNameLength || !name.starts_with(TemporaryPrefix) ||
        !name.ends_with(TemporarySuffix))
        return false;
    const std::string_view digits = name.substr(sizeof TemporaryPrefix - 1, TemporaryDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string TemporaryName(unsigned long long number)
{
    char name[TemporaryNameLength + 1];
    std::snprintf(name, sizeof name, "%s%016llx%s", TemporaryPrefix, number, TemporarySuffix);
    return name;
}

// The name to try on the given attempt: one of the few fixed ones first in a folder that can't be
// listed, else a random one.
std::string TemporaryName(const TFolder& folder, int attempt)
{
    if (!folder.listed && attempt < TemporaryNamesOfUnlistedFolders)
        return TemporaryName(static_cast<unsigned long long>(attempt));
    unsigned long long random = 0;
    if (PosixCalls.getentropy(&random, sizeof random) != 0) {
        // Only uniqueness matters then, and O_EXCL sees to it.
        static unsigned long long counter = 0;
        random = static_cast<unsigned long long>(
                     std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (++counter << 48);
    }
    return TemporaryName(random);
}

// Removes the named file if a killed generation left it: a regular file that no live generation
// holds locked.
void RemoveIfStale(int folder, const std::string& name)
{
    const TDescriptor file(Retried(PosixCalls.openat, folder, name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                   mode_t(0)));
    struct stat opened = {}, named = {};
    if (file && PosixCalls.fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
        Retried(PosixCalls.flock, file.get(), LOCK_EX | LOCK_NB) == 0 &&
        PosixCalls.fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        IsSameFile(opened, named))
        PosixCalls.unlinkat(folder, name.c_str(), 0);
}

// Removes the temporary files that killed generations left in the folder. A live generation holds
// a lock on its own; one that is making a named file holds the folder's lock shared until its
// file is locked too, so the clean-up waits for a moment when no generation does.
void RemoveStaleTemporaries(const TFolder& folder)
{
    const int fd = folder.fd.get();
    std::vector<std::string> stale;
    if (!folder.listed) {
        for (int number = 0; number < TemporaryNamesOfUnlistedFolders; ++number)
            stale.push_back(TemporaryName(static_cast<unsigned long long>(number)));
        for (const std::string& name : stale)
            RemoveIfStale(fd, name);
        return;
    }
    // A folder that can't be locked at all still gets its clean-up.
    if (Retried(PosixCalls.flock, fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return;
    const int listed =
        Retried(PosixCalls.openat, fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, mode_t(0));
    DIR* listing = listed < 0 ? nullptr : PosixCalls.fdopendir(listed);
    if (listing == nullptr && listed >= 0)
        PosixCalls.close(listed);
    if (listing != nullptr) {
        while (const dirent* entry = PosixCalls.readdir(listing)) {
            if (IsTemporaryName(entry->d_name))
                stale.emplace_back(entry->d_name);
        }
        PosixCalls.closedir(listing);
    }
    for (const std::string& name : stale)
        RemoveIfStale(fd, name);
    (void)Retried(PosixCalls.flock, fd, LOCK_UN);
}

// A process killed for exceeding its file-size limit would never say why, and a write cut short
// by it would leave a fragment: refuse before writing.
void EnsureImageFitsFileSizeLimit()
{
    struct rlimit limit = {};
    if (PosixCalls.getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < BackupImageSize)
        FailWrite();
}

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
#ifdef F_OFD_SETLK
    // An open-file-description lock conflicts with every kind of record lock and is not dropped
    // when some other descriptor of the file is closed.
    const int command = F_OFD_SETLK;
#else
    const int command = F_SETLK;
#endif
    return Retried(PosixCalls.fcntlLock, fd, command, &region) == 0 ||
           (errno != EAGAIN && errno != EACCES);
}

// Locks the whole file against every kind of lock that other programs take. File systems without
// locks lock nothing.
bool TakeLocks(int fd) { return TakeFileLock(fd) && TakeRecordLock(fd); }

// Opens an existing DATA.BIN as any program would, links followed by the kernel, without ever
// waiting, and locks a regular one against other programs. Returns no descriptor when there is
// no file.
TEarlier OpenEarlier(const TFolder& folder)
{
    const int at = folder.fd.get();
    for (int attempt = 0; attempt < 3; ++attempt) {
        TEarlier earlier;
        struct stat named = {};
        if (PosixCalls.fstatat(at, BackupFileName, &named, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return {};
            FailCreation(folder.shownPath, errno);
        }
        earlier.linked = S_ISLNK(named.st_mode);
        struct stat followed = named;
        // A link to a file that does not exist yet makes that file, as it would for any program.
        bool missing = false;
        if (earlier.linked && PosixCalls.fstatat(at, BackupFileName, &followed, 0) != 0) {
            if (errno != ENOENT)
                FailCreation(folder.shownPath, errno); // the kernel's own reason, its refusals too
            missing = true;
        }
        // Read access is for putting the earlier bytes back; a FIFO opened so would read itself.
        const int access = missing || S_ISREG(followed.st_mode) ? O_RDWR : O_WRONLY;
        TDescriptor file(Retried(
            PosixCalls.openat, at, BackupFileName,
            access | (missing ? O_CREAT : 0) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode_t(0666)));
        if (!file) {
            if (errno == ENOENT && !missing)
                continue;
            if (errno == EWOULDBLOCK) // another program holds a lease on it
                FailInUse(folder.shownPath);
            FailCreation(folder.shownPath, errno);
        }
        if (PosixCalls.fstat(file.get(), &earlier.status) != 0) {
            if (errno == ENOENT) // replaced meanwhile, as some FUSE file systems tell
                continue;
            FailCreation(folder.shownPath, errno);
        }
        const struct stat& opened = earlier.status;
        if (!missing && (!IsSameFile(opened, followed) ||
                         (opened.st_mode & S_IFMT) != (followed.st_mode & S_IFMT)))
            continue;
        if (S_ISREG(opened.st_mode)) {
            if (!TakeLocks(file.get()))
                FailInUse(folder.shownPath);
            // The name must still lead to the file locked, or it is another one's to replace.
            struct stat now = {};
            if (PosixCalls.fstatat(at, BackupFileName, &now, 0) != 0 || !IsSameFile(opened, now))
                continue;
        }
        earlier.file = std::move(file);
        return earlier;
    }
    FailInUse(folder.shownPath); // it keeps changing under us
}

void WriteWhole(const TDescriptor& file, const TBackupImage& image)
{
    if (Retried(PosixCalls.write, file.get(), image.data(), image.size()) !=
        static_cast<ssize_t>(image.size()))
        FailWrite();
}

// A pipe holds its bytes in page-sized buffers, and each buffer queued takes a whole one however
// little it holds (another writer may have filled it byte by byte in packet mode): so only the
// buffers left when every queued byte has one of its own are sure to be free.
bool PipeSurelyTakesTheImage(const TFolder& folder, int fd)
{
    const int capacity = PosixCalls.pipeSize(fd);
    int queued = 0;
    if (capacity < 0 || PosixCalls.queuedBytes(fd, &queued) != 0)
        FailCreation(folder.shownPath, errno);
    const long page = std::max(::sysconf(_SC_PAGESIZE), 1L);
    const long buffers = capacity / page;
    const long emptyBuffers = buffers - std::min<long>(std::max(queued, 0), buffers);
    return emptyBuffers * page >= static_cast<long>(BackupImageSize);
}

// Writing to a FIFO whose reader has gone raises SIGPIPE, which would end the program: the signal
// is held back during the write, and one that the write raised is taken away again. The caller's
// own handling of SIGPIPE stays as it was.
void WriteWithoutBrokenPipeSignal(const TDescriptor& file, const TBackupImage& image)
{
    sigset_t brokenPipe, previous;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    if (PosixCalls.signalMask(SIG_BLOCK, &brokenPipe, &previous) != 0)
        FailWrite(); // nothing written: the signal could not be held back
    // A reader is better off with all of the image than with part of it: a write that stopped
    // short, as one can when another program writes to the pipe too, is carried on.
    std::size_t written = 0;
    ssize_t result = 0;
    while (written < image.size() &&
           (result = Retried(PosixCalls.write, file.get(), image.data() + written,
                             image.size() - written)) > 0)
        written += static_cast<std::size_t>(result);
    bool release = true;
    if (result < 0 && errno == EPIPE && !sigismember(&previous, SIGPIPE)) {
        const timespec now = {0, 0};
        // Left held back, rather than let it end the program, if it can't be taken away.
        release = Retried(PosixCalls.sigtimedwait, &brokenPipe, nullptr, &now) == SIGPIPE ||
                  errno == EAGAIN;
    }
    if (release)
        (void)PosixCalls.signalMask(SIG_SETMASK, &previous, nullptr);
    if (written != image.size())
        FailWrite();
}

// A FIFO or a device takes the image as it is and must never become a regular file. A FIFO must
// have a reader (opening it failed otherwise) and room for the whole image at once: its reader
// gets all of it or nothing.
void WriteToSpecialFile(const TFolder& folder, const TEarlier& earlier, const TBackupImage& image)
{
    if (S_ISFIFO(earlier.status.st_mode) && !PipeSurelyTakesTheImage(folder, earlier.file.get()))
        FailCreation(folder.shownPath, EAGAIN);
    WriteWithoutBrokenPipeSignal(earlier.file, image);
}

// Makes the file that will hold the image: unnamed where the system can, otherwise with a fresh
// name, and locked from the start, so that no clean-up takes it for litter. Returns 0, or the
// error.
int CreateTemporary(TTemporary& temporary, const TFolder& folder, mode_t mode, bool allowUnnamed)
{
#ifdef O_TMPFILE
    if (allowUnnamed) {
        const int fd =
            Retried(PosixCalls.openat, temporary.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            temporary.file = TDescriptor(fd);
            (void)TakeLocks(fd); // still locked once it is DATA.BIN, until this generation ends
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
    int result = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryName(folder, attempt);
        TDescriptor file(Retried(PosixCalls.openat, temporary.folder, name.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!file) {
            if (errno == EEXIST)
                continue;
            result = errno;
            break;
        }
        if (!TakeFileLock(file.get()))
            continue; // a clean-up holds it, and removes it
        // One may have removed it before it was locked, and the name may be another's since.
        struct stat opened = {}, named = {};
        const bool known = PosixCalls.fstat(file.get(), &opened) == 0;
        if (PosixCalls.fstatat(temporary.folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
                ? errno == ENOENT
                : known && !IsSameFile(opened, named))
            continue;
        (void)TakeRecordLock(file.get());
        temporary.file = std::move(file);
        temporary.name = std::move(name);
        result = 0;
        break;
    }
    if (shielded)
        (void)Retried(PosixCalls.flock, temporary.folder, LOCK_UN);
    return result;
}

// Gives an unnamed file the given name, or a fresh temporary one when there is none. Returns 0,
// or the error.
int NameTemporary(TTemporary& temporary, const TFolder& folder, const char* wanted)
{
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", temporary.file.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = wanted != nullptr ? wanted : TemporaryName(folder, attempt);
        int result =
            PosixCalls.linkat(AT_FDCWD, self, temporary.folder, name.c_str(), AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
        if (result != 0 && errno == ENOENT) // no /proc: the privileged way may still work
            result = PosixCalls.linkat(temporary.file.get(), "", temporary.folder, name.c_str(),
                                       AT_EMPTY_PATH);
#endif
        if (result == 0) {
            if (wanted == nullptr)
                temporary.name = name;
            return 0;
        }
        if (errno != EEXIST || wanted != nullptr)
            return errno;
    }
    return EEXIST;
}

// The names of a file's extended attributes; none where the file system has none, nothing when
// they can't be known.
std::optional<std::vector<std::string>> AttributeNames(int fd)
{
    std::vector<char> list;
    for (;;) {
        const ssize_t size = PosixCalls.flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP || errno == ENOSYS
                       ? std::make_optional<std::vector<std::string>>()
                       : std::nullopt;
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = PosixCalls.flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) // grown meanwhile
            return std::nullopt;
    }
    std::vector<std::string> names;
    for (std::string_view rest(list.data(), list.size()); !rest.empty();) {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        names.emplace_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return names;
}

// An attribute's value; nothing when the file has none or it can't be read (errno says which).
std::optional<std::vector<char>> AttributeValue(int fd, const std::string& name)
{
    for (;;) {
        const ssize_t size = PosixCalls.fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return std::nullopt;
        std::vector<char> value(static_cast<std::size_t>(size));
        const ssize_t got = PosixCalls.fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) // grown meanwhile
            return std::nullopt;
    }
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

// Whether a file renamed over DATA.BIN could be all that the earlier one was: not when the name is
// a symbolic link or the file has other names, whose readers would keep the earlier bytes, nor in
// an append-only folder, which keeps every name that it is given, temporary ones too.
bool RenameCanKeepTheFile(const TFolder& folder, const TEarlier& earlier)
{
    if (earlier.linked || earlier.status.st_nlink != 1)
        return false;
    std::uint64_t attributes = 0;
    return PosixCalls.fileAttributes(folder.fd.get(), &attributes) != 0 ||
           (attributes & AppendOnlyAttribute) == 0;
}

// Makes the rename durable. A folder opened only as a path can't be flushed on its own, nor can
// that of some file systems: then the whole file system is, through the new file.
void FlushFolder(const TFolder& folder, const TDescriptor& file)
{
    if (folder.listed) {
        if (Retried(PosixCalls.fsync, folder.fd.get()) == 0)
            return;
        if (errno != EINVAL && errno != ENOTSUP && errno != ENOSYS)
            FailWrite();
    }
    if (Retried(PosixCalls.syncfs, file.get()) != 0)
        FailWrite();
}

enum class TRenameOutcome
{
    Done,
    WriteInPlace, // the new file could not be all that the earlier one was, or take its place
    CannotName,   // an unnamed file could not be given a name here
};

// The usual road: the image into a new file, renamed over DATA.BIN once complete. Without an
// earlier file, the new one gets its mode and ACL from the system, and an unnamed one goes
// straight to its name, which an append-only folder allows too.
TRenameOutcome WriteNewFile(const TFolder& folder, const TEarlier* earlier,
                            const TBackupImage& image, bool allowUnnamed)
{
    TTemporary temporary(folder);
    // Private until it is all that the earlier file was, ACL and owner included.
    const int created = CreateTemporary(temporary, folder, earlier ? 0600 : 0666, allowUnnamed);
    if (created != 0) {
        // The folder takes no new file, though DATA.BIN may still be writable.
        if (earlier && (created == EACCES || created == EPERM))
            return TRenameOutcome::WriteInPlace;
        FailCreation(folder.shownPath, created);
    }
    const int fd = temporary.file.get();
    if (earlier && !CarryInodeFlags(earlier->file.get(), fd))
        return TRenameOutcome::WriteInPlace;
    WriteWhole(temporary.file, image);
    if (earlier && !CarryOwnership(earlier->file.get(), earlier->status, fd))
        return TRenameOutcome::WriteInPlace;
    if (Retried(PosixCalls.fsync, fd) != 0)
        FailWrite();

    if (temporary.name.empty()) {
        // A new DATA.BIN takes its name at once, a replacement a temporary one first.
        const int named = NameTemporary(temporary, folder, earlier ? nullptr : BackupFileName);
        if (named == ENOENT || named == EPERM || named == EINVAL)
            return TRenameOutcome::CannotName;
        if (named == EEXIST && !earlier) // another program is making DATA.BIN right now
            FailInUse(folder.shownPath);
        if (named != 0)
            FailCreation(folder.shownPath, named);
        if (!earlier) {
            FlushFolder(folder, temporary.file);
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
        FailCreation(folder.shownPath, error);
    }
    temporary.name.clear(); // it is DATA.BIN now, to be kept
    FlushFolder(folder, temporary.file);
    return TRenameOutcome::Done;
}

// The image over the earlier bytes. It is written only when it fits, and if writing still fails,
// the earlier bytes and length go back.
void WriteInPlace(const TEarlier& earlier, const TBackupImage& image)
{
    const int fd = earlier.file.get();
    const off_t earlierLength = earlier.status.st_size;
    TBackupImage saved;
    std::size_t savedLength = 0;
    const auto wanted = static_cast<std::size_t>(
        std::min<off_t>(earlierLength, static_cast<off_t>(BackupImageSize)));
    while (savedLength < wanted) {
        const ssize_t got = Retried(PosixCalls.pread, fd, saved.data() + savedLength,
                                    wanted - savedLength, static_cast<off_t>(savedLength));
        if (got <= 0)
            FailWrite();
        savedLength += static_cast<std::size_t>(got);
    }
    const auto restore = [&] {
        (void)Retried(PosixCalls.pwrite, fd, saved.data(), savedLength, off_t(0));
        (void)Retried(PosixCalls.ftruncate, fd, earlierLength);
        (void)Retried(PosixCalls.fsync, fd);
    };

    // Room on the disk first, without changing the file; a file system that can't reserve
    // room says so and is written all the same.
    if (Retried(PosixCalls.fallocate, fd, static_cast<off_t>(BackupImageSize)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        FailWrite();
    if (Retried(PosixCalls.pwrite, fd, image.data(), image.size(), off_t(0)) !=
            static_cast<ssize_t>(image.size()) ||
        Retried(PosixCalls.fsync, fd) != 0) {
        restore();
        FailWrite();
    }
    // Cutting a longer file loses its tail for good, so it comes last.
    if (earlierLength > static_cast<off_t>(BackupImageSize)) {
        if (Retried(PosixCalls.ftruncate, fd, static_cast<off_t>(BackupImageSize)) != 0) {
            restore();
            FailWrite();
        }
        if (Retried(PosixCalls.fsync, fd) != 0)
            FailWrite();
    }
}

} // namespace

void WriteBackupFile(const TBackupImage& image)
{
    const TFolder folder = OpenFolder();
    RemoveStaleTemporaries(folder);
    EnsureImageFitsFileSizeLimit();

    const TEarlier earlier = OpenEarlier(folder);
    if (!earlier.file) {
        if (WriteNewFile(folder, nullptr, image, true) == TRenameOutcome::CannotName)
            WriteNewFile(folder, nullptr, image, false);
        return;
    }
    if (!S_ISREG(earlier.status.st_mode))
        return WriteToSpecialFile(folder, earlier, image);

    if (RenameCanKeepTheFile(folder, earlier)) {
        TRenameOutcome outcome = WriteNewFile(folder, &earlier, image, true);
        if (outcome == TRenameOutcome::CannotName)
            outcome = WriteNewFile(folder, &earlier, image, false);
        if (outcome == TRenameOutcome::Done)
            return;
    }
    WriteInPlace(earlier, image);
}
