// The "Generate" command: DATA.BIN written, and the outcome in the user's words.
#pragma once

#include "BackupImage.h"

#include <string>

class EBackupError;

// A bare name: the file lands in the process's current working directory.
inline constexpr const char* BackupFileName = "DATA.BIN";

inline constexpr const char* GenerationSuccessText = "File successfully generated";
inline constexpr const char* GenerationErrorPrefix = "Error generating : ";
inline constexpr const char* WriteErrorText = "Erreur d'écriture dans le flux";
// POSIX systems have no sharing violation of their own; this is the text users know for one.
inline constexpr const char* FileInUseText =
    "The process cannot access the file because it is being used by another process";

// The creation failure's description: the full path of DATA.BIN and the system's text for the
// error, cut of trailing spaces, line breaks and full stops, ideographic ones included.
std::string CreationErrorText(const std::string& fullPath, std::string systemText);

// What the user reads after "Error generating : " for a failure of the file layer.
std::string FailureDescription(const EBackupError& failure);

// One generation; returns the text to show. Never throws.
std::string GenerateBackup(const TBackupSettings& settings) noexcept;
