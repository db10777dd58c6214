// What the tests that both platforms share need of the platform. Each platform answers in a file
// of its own (posix/, windows/), which CMake chooses.
#pragma once

#include "BackupOutcome.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>

// Makes the file layer's first system call throw the given exception, until RestoreTheCalls.
void MakeTheLayerThrow(std::exception_ptr failure);
void RestoreTheCalls();

// Another program holding a file open as programs on this platform hold one, until release() or
// until this goes.
class THolder
{
public:
    virtual ~THolder() = default;
    virtual bool holds() const = 0;
    virtual void release() = 0;
};
std::unique_ptr<THolder> HoldAsAnotherProgram(const QString& path);

// Read-only as a user of this platform makes a file so.
bool MakeReadOnly(const QString& path);
bool IsReadOnly(const QString& path);

// A mark that the user may give a file and that a generation keeps (a mode, an attribute), and
// how it reads.
bool MarkTheFile(const QString& path);
QString MarkOf(const QString& path);

// One generation's file work as a user without privileges over other users' files would do it,
// in a folder they may write; none when this process can't be such a user.
std::optional<TOutcome> WriteUnprivileged(const TBackupSettings& settings);

// The system's words, as the layer passes them on, for DATA.BIN in use, read-only, or a folder.
QString InUseText();
QString ReadOnlyText();
QString FolderInTheWayText();
