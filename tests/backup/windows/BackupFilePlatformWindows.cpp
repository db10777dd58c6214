// The Windows answers to what the shared file tests ask of the platform.
#include "BackupFilePlatform.h"
#include "BackupHelper.h"
#include "WindowsCalls.h"
#include "WindowsFileFixtures.h"

#include <QDir>

namespace {

std::exception_ptr Thrown;

class TWindowsHolder : public THolder
{
public:
    explicit TWindowsHolder(const QString& path)
    {
        held_ = helper_.Start({"hold", QDir::toNativeSeparators(path)}, "held");
    }
    bool holds() const override { return held_; }
    void release() override { helper_.Release(); }

private:
    THelper helper_;
    bool held_ = false;
};

DWORD AttributesOf(const QString& path)
{
    return GetFileAttributesW(QDir::toNativeSeparators(path).toStdWString().c_str());
}

bool SetAttributes(const QString& path, DWORD attributes)
{
    return SetFileAttributesW(QDir::toNativeSeparators(path).toStdWString().c_str(), attributes) !=
           FALSE;
}

} // namespace

void MakeTheLayerThrow(std::exception_ptr failure)
{
    Thrown = std::move(failure);
    // Where the layer starts, finding the full path of DATA.BIN.
    WindowsCalls.GetFullPathNameW = [](LPCWSTR, DWORD, LPWSTR, LPWSTR*) -> DWORD {
        std::rethrow_exception(Thrown);
    };
}

void RestoreTheCalls() { WindowsCalls = DefaultWindowsCalls; }

std::unique_ptr<THolder> HoldAsAnotherProgram(const QString& path)
{
    return std::make_unique<TWindowsHolder>(path);
}

bool MakeReadOnly(const QString& path)
{
    return SetAttributes(path, AttributesOf(path) | FILE_ATTRIBUTE_READONLY);
}

bool IsReadOnly(const QString& path) { return (AttributesOf(path) & FILE_ATTRIBUTE_READONLY) != 0; }

bool MarkTheFile(const QString& path)
{
    return SetAttributes(path, AttributesOf(path) | FILE_ATTRIBUTE_HIDDEN);
}

// Wine marks every file for backup (archive), whatever it is told.
QString MarkOf(const QString& path)
{
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    return "attributes " + QString::number(AttributesOf(path) & kept, 16);
}

// The layer refuses a read-only file itself, also to a process that may write anything.
std::optional<TOutcome> WriteUnprivileged(const TBackupSettings& settings)
{
    return Write(settings);
}

QString InUseText() { return SystemText(ERROR_SHARING_VIOLATION); }
QString ReadOnlyText() { return SystemText(ERROR_ACCESS_DENIED); }
QString FolderInTheWayText() { return SystemText(ERROR_ACCESS_DENIED); }
