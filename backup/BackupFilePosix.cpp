// DATA.BIN on POSIX systems. Whatever fails, DATA.BIN ends as either its earlier bytes or the
// whole new image.
//
// The usual road: the image goes into a new file beside DATA.BIN that no one else can open
// (unnamed where the file system allows it, else private and locked), reaches the disk, takes the
// earlier file's mode and owner, and is renamed over DATA.BIN. Only a folder that refuses new
// files while DATA.BIN itself is writable has the image written in place, and then only once it is
// sure to fit, with the earlier bytes put back if the write fails all the same.
#include "BackupGeneration.h"
#include "PosixCalls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/file.h>
#include <unistd.h>

namespace {

// Temporary files are named ".DATA.BIN-<16 hex digits>.tmp" whatever the target's own name, so
// the name always fits and a later generation can recognise one that a killed run left behind.
constexpr char TemporaryPrefix[] = ".DATA.BIN-";
constexpr char TemporarySuffix[] = ".tmp";
constexpr std::size_t TemporaryDigits = 16;
constexpr std::size_t TemporaryNameLength =
    sizeof TemporaryPrefix - 1 + TemporaryDigits + sizeof TemporarySuffix - 1;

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

// The file that DATA.BIN finally names, links followed, and what the user is told it is.
struct TTarget
{
    std::string shownPath; // the working folder's DATA.BIN, whatever the links say
    TDescriptor folder;
    std::string name;
};

// A new file for the image. Its name, while it has one of its own, goes when this does.
struct TTemporary
{
    TDescriptor file;
    int folder = -1;
    std::string name;

    TTemporary() = default;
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

std::string ReadLink(int folder, const char* path)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = PosixCalls.readlinkat(folder, path, buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

// The working folder as well as it can be known: also when it has been removed, which getcwd
// refuses to tell but the process's own record still says.
std::string WorkingFolder()
{
    std::vector<char> buffer(256);
    while (PosixCalls.getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            std::string folder = ReadLink(AT_FDCWD, "/proc/self/cwd");
            constexpr std::string_view removed = " (deleted)";
            if (folder.ends_with(removed))
                folder.resize(folder.size() - removed.size());
            return folder.starts_with('/') ? folder : std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string ShownPath()
{
    const std::string folder = WorkingFolder();
    if (folder.empty())
        return BackupFileName;
    return folder + (folder.ends_with('/') ? "" : "/") + BackupFileName;
}

// Follows a chain of symbolic links, even to a file that does not exist yet, so that the target
// is replaced and never the link.
std::string LinkTarget(std::string path)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat status = {};
        if (PosixCalls.fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(status.st_mode))
            return path;
        const std::string link = ReadLink(AT_FDCWD, path.c_str());
        if (link.empty())
            return path; // changed under us: opening it tells what is wrong
        const auto slash = path.rfind('/');
        path = link.starts_with('/') || slash == std::string::npos
                   ? link
                   : path.substr(0, slash + 1) + link;
    }
    return path; // a loop: opening it reports it
}

TTarget FindTarget()
{
    TTarget target;
    target.shownPath = ShownPath();
    const std::string path = LinkTarget(BackupFileName);
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    target.name = slash == std::string::npos ? path : path.substr(slash + 1);

    int fd = Retried(PosixCalls.openat, AT_FDCWD, folder.c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC, mode_t(0));
#ifdef O_PATH
    // A folder that may be written but not listed still takes the file.
    if (fd < 0 && errno == EACCES)
        fd = Retried(PosixCalls.openat, AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC,
                     mode_t(0));
#endif
    if (fd < 0)
        FailCreation(target.shownPath, errno);
    target.folder = TDescriptor(fd);
    return target;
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

std::string TemporaryName()
{
    unsigned long long random = 0;
    if (PosixCalls.getentropy(&random, sizeof random) != 0) {
        // Only uniqueness matters then, and O_EXCL sees to it.
        static unsigned long long counter = 0;
        random = static_cast<unsigned long long>(
                     std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (++counter << 48);
    }
    char name[TemporaryNameLength + 1];
    std::snprintf(name, sizeof name, "%s%016llx%s", TemporaryPrefix, random, TemporarySuffix);
    return name;
}

// Removes the temporary files that killed generations left in the folder. A live generation holds
// a lock on its own, so that one is never taken; nor is anything that is not a regular file.
void RemoveStaleTemporaries(int folder)
{
    const int listed =
        Retried(PosixCalls.openat, folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, mode_t(0));
    if (listed < 0)
        return;
    DIR* listing = PosixCalls.fdopendir(listed);
    if (listing == nullptr) {
        PosixCalls.close(listed);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = PosixCalls.readdir(listing)) {
        if (IsTemporaryName(entry->d_name))
            stale.emplace_back(entry->d_name);
    }
    PosixCalls.closedir(listing);

    for (const std::string& name : stale) {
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

// Locks the whole file against other programs; false when another program holds a lock on it
// already (flock, a POSIX record lock, lockf or an open-file-description lock). File systems
// without locks lock nothing.
bool TakeLocks(int fd)
{
    if (Retried(PosixCalls.flock, fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return false;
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

// Opens an existing DATA.BIN without ever waiting, and locks a regular one against other
// programs. Returns no descriptor when there is no file.
TDescriptor OpenEarlier(const TTarget& target, struct stat& status)
{
    const int folder = target.folder.get();
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (PosixCalls.fstatat(folder, target.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return {};
            FailCreation(target.shownPath, errno);
        }
        if (S_ISDIR(status.st_mode))
            FailCreation(target.shownPath, EISDIR);
        // Read access is for putting the earlier bytes back; a FIFO opened so would read itself.
        const int access = S_ISFIFO(status.st_mode) ? O_WRONLY : O_RDWR;
        TDescriptor file(Retried(PosixCalls.openat, folder, target.name.c_str(),
                                 access | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                 mode_t(0)));
        if (!file) {
            if (errno == ENOENT)
                continue;
            if (errno == EWOULDBLOCK) // another program holds a lease on it
                FailInUse(target.shownPath);
            FailCreation(target.shownPath, errno);
        }
        struct stat opened = {};
        if (PosixCalls.fstat(file.get(), &opened) != 0)
            FailCreation(target.shownPath, errno);
        if (!IsSameFile(opened, status) || (opened.st_mode & S_IFMT) != (status.st_mode & S_IFMT))
            continue;
        if (S_ISREG(opened.st_mode)) {
            if (!TakeLocks(file.get()))
                FailInUse(target.shownPath);
            // The name must still lead to the file locked, or it is another one's to replace.
            if (PosixCalls.fstatat(folder, target.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
                    0 ||
                !IsSameFile(opened, status))
                continue;
        }
        status = opened;
        return file;
    }
    FailInUse(target.shownPath); // it keeps changing under us
}

void WriteWhole(const TDescriptor& file, const TBackupImage& image)
{
    if (Retried(PosixCalls.write, file.get(), image.data(), image.size()) !=
        static_cast<ssize_t>(image.size()))
        FailWrite();
}

// A FIFO or a device takes the image as it is and must never become a regular file. A FIFO must
// have a reader (opening it failed otherwise) and room for the whole image at once.
void WriteToSpecialFile(const TTarget& target, const TDescriptor& file, const struct stat& status,
                        const TBackupImage& image)
{
    int room = 0;
    if (S_ISFIFO(status.st_mode) && PosixCalls.pipeRoom(file.get(), &room) == 0 &&
        room < static_cast<int>(BackupImageSize))
        FailCreation(target.shownPath, EAGAIN);
    WriteWhole(file, image);
}

enum class TRenameOutcome
{
    Done,
    FolderRefuses, // the folder takes no new file, though DATA.BIN may still be writable
    CannotName,    // an unnamed file could not be given a name here
};

// Gives an unnamed file a temporary name. Returns 0, or the error.
int NameTemporary(TTemporary& temporary)
{
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", temporary.file.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName();
        int result =
            PosixCalls.linkat(AT_FDCWD, self, temporary.folder, name.c_str(), AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
        if (result != 0 && errno == ENOENT) // no /proc: the privileged way may still work
            result = PosixCalls.linkat(temporary.file.get(), "", temporary.folder, name.c_str(),
                                       AT_EMPTY_PATH);
#endif
        if (result == 0) {
            temporary.name = name;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// Makes the file that will hold the image: unnamed where the system can, otherwise with a fresh
// name. It is private until it is complete: no one who could not read the earlier file reads the
// new one. Returns 0, or the error.
int CreateTemporary(TTemporary& temporary, bool allowUnnamed)
{
    constexpr mode_t mode = 0600;
#ifdef O_TMPFILE
    if (allowUnnamed) {
        const int fd =
            Retried(PosixCalls.openat, temporary.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            temporary.file = TDescriptor(fd);
            return 0;
        }
        // Unsupported here, or refused for a reason that a named file meets too and tells better
        // (a removed folder gives EPERM for an unnamed file and ENOENT for a named one).
    }
#else
    (void)allowUnnamed;
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryName();
        const int fd = Retried(PosixCalls.openat, temporary.folder, name.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            temporary.file = TDescriptor(fd);
            temporary.name = std::move(name);
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

TRenameOutcome ReplaceByRename(const TTarget& target, const TDescriptor& earlier,
                               const struct stat& earlierStatus, const TBackupImage& image,
                               bool allowUnnamed)
{
    TTemporary temporary;
    temporary.folder = target.folder.get();
    const int created = CreateTemporary(temporary, allowUnnamed);
    if (created != 0) {
        if (earlier && (created == EACCES || created == EPERM))
            return TRenameOutcome::FolderRefuses;
        FailCreation(target.shownPath, created);
    }
    // Locked from the start, so that no cleaner takes it for litter, and locked still once it is
    // DATA.BIN, until this generation is over.
    (void)TakeLocks(temporary.file.get());

    WriteWhole(temporary.file, image);
    // The replaced file's owner, where allowed (another user's file may refuse it), and mode; a
    // new DATA.BIN gets the usual mode, the umask applied.
    mode_t mode = earlierStatus.st_mode & 07777;
    if (earlier) {
        (void)PosixCalls.fchown(temporary.file.get(), earlierStatus.st_uid, earlierStatus.st_gid);
    } else {
        const mode_t mask = PosixCalls.umask(0);
        PosixCalls.umask(mask);
        mode = 0666 & ~mask;
    }
    (void)PosixCalls.fchmod(temporary.file.get(), mode);
    if (Retried(PosixCalls.fsync, temporary.file.get()) != 0)
        FailWrite();

    if (temporary.name.empty()) {
        const int named = NameTemporary(temporary);
        if (named == ENOENT || named == EPERM || named == EINVAL)
            return TRenameOutcome::CannotName;
        if (named != 0)
            FailCreation(target.shownPath, named);
    }
    if (PosixCalls.renameat(temporary.folder, temporary.name.c_str(), temporary.folder,
                            target.name.c_str()) != 0) {
        // A sticky folder refuses to replace another user's file, which may be writable itself.
        const int error = errno;
        if (earlier && (error == EACCES || error == EPERM))
            return TRenameOutcome::FolderRefuses;
        FailCreation(target.shownPath, error);
    }
    temporary.name.clear(); // it is DATA.BIN now, to be kept

    // Make the rename itself durable. The image is on disk already; a folder that can't be synced
    // (some file systems refuse) loses nothing that was said to be saved.
    (void)Retried(PosixCalls.fsync, target.folder.get());
    return TRenameOutcome::Done;
}

// For a folder that takes no new file: the image over the earlier bytes. It is written only when
// it fits, and if writing still fails, the earlier bytes and length go back.
void WriteInPlace(const TDescriptor& file, const struct stat& earlierStatus,
                  const TBackupImage& image)
{
    const int fd = file.get();
    const off_t earlierLength = earlierStatus.st_size;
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
    const TTarget target = FindTarget();
    RemoveStaleTemporaries(target.folder.get());
    EnsureImageFitsFileSizeLimit();

    struct stat earlierStatus = {};
    const TDescriptor earlier = OpenEarlier(target, earlierStatus);
    if (earlier && !S_ISREG(earlierStatus.st_mode))
        return WriteToSpecialFile(target, earlier, earlierStatus, image);

    TRenameOutcome outcome = ReplaceByRename(target, earlier, earlierStatus, image, true);
    if (outcome == TRenameOutcome::CannotName)
        outcome = ReplaceByRename(target, earlier, earlierStatus, image, false);
    if (outcome == TRenameOutcome::FolderRefuses)
        WriteInPlace(earlier, earlierStatus, image);
}
