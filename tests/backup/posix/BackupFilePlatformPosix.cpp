// The POSIX answers to what the shared file tests ask of the platform.
#include "BackupFilePlatform.h"
#include "PosixCalls.h"
#include "PosixChildren.h"

#include <QFile>

#include <sys/stat.h>

namespace {

std::exception_ptr Thrown;

char* ThrowingGetCwd(char*, std::size_t) { std::rethrow_exception(Thrown); }

class TPosixHolder : public THolder
{
public:
    explicit TPosixHolder(const QString& path)
        : name_(QFile::encodeName(path)), other_(ExclusiveFlock, name_.constData())
    {}
    bool holds() const override { return other_.holds(); }
    void release() override { other_.release(); }

private:
    QByteArray name_;
    TOtherProgram other_;
};

mode_t ModeOf(const QString& path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

} // namespace

void MakeTheLayerThrow(std::exception_ptr failure)
{
    Thrown = std::move(failure);
    PosixCalls.getcwd = ThrowingGetCwd; // where the layer starts, finding the working folder
}

void RestoreTheCalls() { PosixCalls = DefaultPosixCalls; }

std::unique_ptr<THolder> HoldAsAnotherProgram(const QString& path)
{
    return std::make_unique<TPosixHolder>(path);
}

bool MakeReadOnly(const QString& path)
{
    return ::chmod(QFile::encodeName(path).constData(), 0444) == 0;
}

bool IsReadOnly(const QString& path) { return ModeOf(path) == 0444; }

bool MarkTheFile(const QString& path)
{
    return ::chmod(QFile::encodeName(path).constData(), 0640) == 0;
}

QString MarkOf(const QString& path) { return "mode " + QString::number(ModeOf(path), 8); }

// Root may write anything: the generation is another user's then, in a child, with the folder
// opened to them for as long.
std::optional<TOutcome> WriteUnprivileged(const TBackupSettings& settings)
{
    if (::geteuid() != 0)
        return Write(settings);
    const mode_t folder = ModeOf(".");
    if (::chmod(".", 0777) != 0)
        return std::nullopt;
    const std::optional<TChildResult> result = WriteInChild(settings, {.user = Nobody});
    ::chmod(".", folder);
    if (!result)
        return std::nullopt;
    return result->outcome;
}

// The layer has no words of the system's own for a file in use here.
QString InUseText() { return {}; }
QString ReadOnlyText() { return "Permission denied"; }
QString FolderInTheWayText() { return "Is a directory"; }
