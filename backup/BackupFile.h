// The file layer: puts the image into DATA.BIN. Each platform has its own, in posix/ and windows/,
// with what the two keep alike in FileLayer.h, and both throw the one failure below;
// GenerateBackup words it for the user.
#pragma once

#include "BackupImage.h"

#include <exception>
#include <string>
#include <utility>

// A bare name: the file lands in the process's current working directory.
inline constexpr const char* BackupFileName = "DATA.BIN";

enum class TBackupFailure
{
    CannotCreate, // DATA.BIN can't be made or replaced; nothing was changed
    InUse,        // another program holds DATA.BIN
    WriteFailed,  // the image did not reach the disk whole
};

class EBackupError : public std::exception
{
public:
    EBackupError(TBackupFailure kind, std::string fullPath, std::string systemText = {})
        : Kind(kind), FullPath(std::move(fullPath)), SystemText(std::move(systemText))
    {}

    // The kind alone, for whoever catches this without knowing it; GenerateBackup says more.
    const char* what() const noexcept override;

    TBackupFailure Kind;
    std::string FullPath;   // of DATA.BIN in the working folder, as the user knows it, in UTF-8
    std::string SystemText; // the system's own words for the error, as it gave them; may be empty
};

// An earlier DATA.BIN stays as it was unless the whole image reached the disk, but in the few
// cases that a layer names. Throws EBackupError.
void WriteBackupFile(const TBackupImage& image);
