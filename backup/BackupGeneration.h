// The "Generate" command: DATA.BIN written, and the outcome in the user's words.
#pragma once

#include "BackupImage.h"

#include <string>

inline constexpr const char* GenerationSuccessText = "File successfully generated";

// One generation; returns the text to show. Never throws.
std::string GenerateBackup(const TBackupSettings& settings) noexcept;
