// Settings and conversions that several test suites share.
#pragma once

#include "BackupImage.h"

#include <QByteArray>
#include <QMetaType>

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

Q_DECLARE_METATYPE(TBackupSettings)
