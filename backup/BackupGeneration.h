// Writing the backup image to DATA.BIN and wording the outcome for the user.
#pragma once

#include "BackupImage.h"

#include <stdexcept>
#include <string>

// A bare name: the file lands in the process's current working directory.
inline constexpr const char* BackupFileName = "DATA.BIN";

inline constexpr const char* GenerationSuccessText = "File successfully generated";
inline constexpr const char* GenerationErrorPrefix = "Error generating : ";
inline constexpr const char* WriteErrorText = "Erreur d'écriture dans le flux";
// POSIX systems have no sharing violation of their own; this is the text users know for one.
inline constexpr const char* FileInUseText =
    "The process cannot access the file because it is being used by another process";

// A failed generation; what() is the description shown to the user (UTF-8).
class EBackupError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The creation failure's description: the full path of DATA.BIN and the system's text for the
// error, cut of trailing spaces, line breaks and full stops, ideographic ones included.
std::string CreationErrorText(const std::string& fullPath, std::string systemText);

// Puts the image into DATA.BIN; each platform has its own file layer for it
// (BackupFilePosix.cpp, BackupFileWindows.cpp). An earlier DATA.BIN stays as it was unless the
// whole image reached the disk, but in the few cases that a layer names. Throws EBackupError.
void WriteBackupFile(const TBackupImage& image);

// One generation; returns the text to show. Never throws.
std::string GenerateBackup(const TBackupSettings& settings) noexcept;
