// What the Windows file tests share: the system's words, folders, and a reader that lets
// everyone else in.
#pragma once

#include "BackupFixtures.h"
#include "BackupImage.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The system's own text for an error, as FormatMessageW gives it and the layer passes it on.
inline QString SystemText(DWORD code)
{
    wchar_t buffer[512];
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buffer, DWORD(std::size(buffer)), nullptr);
    return QString::fromWCharArray(buffer, int(length));
}

// The folder's entries in one line, so that a failure shows them.
inline QString Listing(const QString& folder) { return Entries(folder).join(" | "); }

inline std::wstring Wide(const QString& text) { return text.toStdWString(); }

// Empties the working folder, which itself cannot go while it is the working folder.
inline bool EmptyFolder(const QString& folder)
{
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot)) {
        SetFileAttributesW(Wide(entry.absoluteFilePath()).c_str(), FILE_ATTRIBUTE_NORMAL);
        if (entry.isDir() ? !QDir(entry.absoluteFilePath()).removeRecursively()
                          : !QFile::remove(entry.absoluteFilePath()))
            return false;
    }
    return true;
}

// What a reader that lets everyone else in finds under a name at one moment.
enum class TFound
{
    Missing,
    InUse,
    Contents,
};

inline TFound ReadShared(const QString& path, QByteArray& contents)
{
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? TFound::Missing : TFound::InUse;
    contents.resize(BackupImageSize + 1);
    DWORD got = 0;
    const BOOL read = ::ReadFile(file, contents.data(), DWORD(contents.size()), &got, nullptr);
    CloseHandle(file);
    contents.resize(read ? qsizetype(got) : 0);
    return TFound::Contents;
}
