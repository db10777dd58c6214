// What one WriteBackupFile call came to, as the file tests compare and print it: the image
// written, or the kind of failure with the path and the system's words that it carried.
#pragma once

#include "BackupFile.h"

#include <QDir>
#include <QMetaType>
#include <QString>

#include <optional>

struct TOutcome
{
    std::optional<TBackupFailure> failure; // none: the image was written
    QString path;                          // of DATA.BIN, as the failure named it
    QString systemText;

    bool operator==(const TOutcome&) const = default;

    // The same, naming DATA.BIN in the given folder, as a failure there does.
    TOutcome in(const QString& folder) const
    {
        TOutcome named = *this;
        if (failure)
            named.path = QDir::toNativeSeparators(folder + "/DATA.BIN");
        return named;
    }
};

inline TOutcome Written() { return {}; }
inline TOutcome CannotCreate(const QString& systemText)
{
    return {TBackupFailure::CannotCreate, {}, systemText};
}
inline TOutcome InUse(const QString& systemText = {})
{
    return {TBackupFailure::InUse, {}, systemText};
}
inline TOutcome WriteFailed() { return {TBackupFailure::WriteFailed, {}, {}}; }

inline TOutcome OutcomeOf(const EBackupError& failure)
{
    return {failure.Kind, QString::fromStdString(failure.FullPath),
            QString::fromStdString(failure.SystemText)};
}

// One generation's file work, as GenerateBackup does it, with the failure caught.
inline TOutcome Write(const TBackupSettings& settings)
{
    try {
        WriteBackupFile(BuildBackupImage(settings));
        return Written();
    } catch (const EBackupError& failure) {
        return OutcomeOf(failure);
    }
}

// "written", or the kind of failure with what it carried.
inline QByteArray Described(const TOutcome& outcome)
{
    if (!outcome.failure)
        return "written";
    const char* kinds[] = {"cannot create", "in use", "write failed"};
    return QStringLiteral("%1 \"%2\": \"%3\"")
        .arg(QLatin1String(kinds[int(*outcome.failure)]), outcome.path, outcome.systemText)
        .toUtf8();
}

// For QCOMPARE's report.
inline char* toString(const TOutcome& outcome) { return qstrdup(Described(outcome).constData()); }

Q_DECLARE_METATYPE(TOutcome)
