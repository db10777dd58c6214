// DATA.BIN on POSIX systems.
#include "BackupGeneration.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }

    // The one close whose result matters: the last chance to hear of a failed write.
    bool close()
    {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Removes the temporary file on every path that did not rename it into place.
class TemporaryName
{
public:
    explicit TemporaryName(std::string path) : path_(std::move(path)) {}
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }

    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
};

[[noreturn]] void ThrowCreationError(const std::string& fullPath, int errorCode)
{
    throw EBackupError(CreationErrorText(
        fullPath, errorCode == EWOULDBLOCK ? FileInUseText
                                           : std::system_category().message(errorCode)));
}

[[noreturn]] void ThrowWriteError() { throw EBackupError(WriteErrorText); }

std::string FullPath(const std::string& name)
{
    std::vector<char> buffer(256);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return name; // a removed working folder: creation will fail and say why
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data()) + "/" + name;
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path that a chain of symbolic links finally names, even when that file is missing, so that
// the target is replaced and never the link.
std::string ResolveLinks(std::string path)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat status = {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        std::vector<char> target(static_cast<std::size_t>(status.st_size) + 2);
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            return path; // changed under us: opening it tells what is wrong
        const std::string link(target.data(), static_cast<std::size_t>(length));
        path = link.front() == '/' ? link : FolderOf(path) + "/" + link;
    }
    return path; // a loop: opening it reports it
}

// Creates a file no other program can predict, beside the target; the mode passes through
// the umask like any newly created file's.
FileDescriptor CreateTemporaryBeside(const std::string& target, std::string& temporaryPath)
{
    std::random_device random;
    char suffix[17];
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
        temporaryPath = FolderOf(target) + "/." + BaseNameOf(target) + "." + suffix;
        const int fd =
            ::open(temporaryPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return FileDescriptor(fd);
    }
    errno = EEXIST;
    return FileDescriptor();
}

// One write of the whole image; anything less is the write failure.
void WriteImage(int fd, const TBackupImage& image)
{
    if (::write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size()))
        ThrowWriteError();
}

// For a file whose folder takes no new file: overwrite, then cut; never truncate first.
void WriteInPlace(FileDescriptor& file, const TBackupImage& image)
{
    if (::pwrite(file.get(), image.data(), image.size(), 0) != static_cast<ssize_t>(image.size()))
        ThrowWriteError();
    if (::ftruncate(file.get(), static_cast<off_t>(image.size())) != 0 ||
        ::fsync(file.get()) != 0 || !file.close())
        ThrowWriteError();
}

} // namespace

void WriteBackupFile(const TBackupImage& image)
{
    const std::string shownPath = FullPath(BackupFileName);
    const std::string target = ResolveLinks(BackupFileName);

    // An existing file must open for reading and writing, as a plain creation would need, and is
    // locked against other programs until the new contents are in place.
    FileDescriptor existing(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!existing && errno != ENOENT)
        ThrowCreationError(shownPath, errno);
    struct stat existingStatus = {};
    if (existing) {
        if (::flock(existing.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            ThrowCreationError(shownPath, EWOULDBLOCK);
        if (::fstat(existing.get(), &existingStatus) != 0)
            ThrowCreationError(shownPath, errno);
        if (!S_ISREG(existingStatus.st_mode)) {
            // A device or a FIFO takes the image as it is; it must never become a regular file.
            WriteImage(existing.get(), image);
            if (!existing.close())
                ThrowWriteError();
            return;
        }
    }

    std::string temporaryPath;
    FileDescriptor temporary = CreateTemporaryBeside(target, temporaryPath);
    if (!temporary) {
        const int error = errno;
        if (existing)
            return WriteInPlace(existing, image);
        ThrowCreationError(shownPath, error);
    }
    TemporaryName temporaryName(temporaryPath);

    if (existing) {
        // Keep the replaced file's permissions and, where allowed, its owner. Both may be refused
        // (another user's file, a FAT stick), which costs nothing but the mode bits.
        (void)::fchown(temporary.get(), existingStatus.st_uid, existingStatus.st_gid);
        (void)::fchmod(temporary.get(), existingStatus.st_mode & 07777);
    }
    (void)::flock(temporary.get(), LOCK_EX | LOCK_NB);
    WriteImage(temporary.get(), image);
    if (::fsync(temporary.get()) != 0)
        ThrowWriteError();

    if (::rename(temporaryPath.c_str(), target.c_str()) != 0) {
        // A sticky folder may refuse to replace another user's file that is itself writable.
        const int error = errno;
        if (existing)
            return WriteInPlace(existing, image);
        ThrowCreationError(shownPath, error);
    }
    temporaryName.release();

    // Make the rename itself durable; a folder that can't be synced loses nothing written.
    if (FileDescriptor folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folder)
        (void)::fsync(folder.get());
    if (!temporary.close())
        ThrowWriteError();
}
