// Settings and conversions that several test suites share.
#pragma once

#include "BackupImage.h"
#include "ExpectedImages.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QStringList>

#include <utility>
#include <vector>

// What the main window shows right after start: Dorvak, English, 999 three times, no option.
inline TBackupSettings WindowDefaults()
{
    TBackupSettings settings;
    settings.AmmoCount1 = settings.AmmoCount2 = settings.CoinCount = 999;
    return settings;
}

// Every choice away from its default: Quivra, Spanish, counters 1, 2 and 3, every option.
inline TBackupSettings EveryChoiceChanged()
{
    TBackupSettings settings;
    settings.Warrior = wQuivra;
    settings.Language = glSpanish;
    settings.AmmoCount1 = 1;
    settings.AmmoCount2 = 2;
    settings.CoinCount = 3;
    settings.AllItems = settings.AllAchievements = settings.WholeMapRevealed = true;
    return settings;
}

inline QByteArray Bytes(const TBackupImage& image)
{
    return QByteArray(reinterpret_cast<const char*>(image.data()), BackupImageSize);
}

// Two generations in a row that differ in every choice, each with the bytes that it writes.
inline std::vector<std::pair<TBackupSettings, QByteArray>> DefaultsThenEveryChoice()
{
    return {{WindowDefaults(), Bytes(WindowDefaultsImage())},
            {EveryChoiceChanged(), Bytes(EveryChoiceChangedImage())}};
}

// A file's bytes; none when it can't be read.
inline QByteArray ReadWholeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything in a folder, hidden files included: what a generation may have left there.
inline QStringList Entries(const QString& folder = QStringLiteral("."))
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

Q_DECLARE_METATYPE(TBackupSettings)
