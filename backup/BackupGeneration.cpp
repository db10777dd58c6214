#include "BackupGeneration.h"
#include "BackupFile.h"

#include <cstring>
#include <string_view>

namespace {

constexpr const char* GenerationErrorPrefix = "Error generating : ";
constexpr const char* WriteErrorText = "Erreur d'écriture dans le flux";
// POSIX systems have no sharing violation of their own; this is the text users know for one.
constexpr const char* FileInUseText =
    "The process cannot access the file because it is being used by another process";

// The creation failure's description: the full path of DATA.BIN and the system's text for the
// error, cut of trailing spaces, line breaks and full stops, ideographic ones included.
std::string CreationErrorText(const std::string& fullPath, std::string systemText)
{
    // Japanese Windows ends its texts with the ideographic full stop, U+3002.
    constexpr std::string_view IdeographicFullStop = "\xE3\x80\x82";
    for (;;) {
        if (!systemText.empty() && std::strchr(" \r\n.", systemText.back()) != nullptr)
            systemText.pop_back();
        else if (systemText.ends_with(IdeographicFullStop))
            systemText.resize(systemText.size() - IdeographicFullStop.size());
        else
            break;
    }
    return "Impossible de créer le fichier \"" + fullPath + "\". " + systemText;
}

// What the user reads after "Error generating : " for a failure of the file layer.
std::string FailureDescription(const EBackupError& failure)
{
    switch (failure.Kind) {
    case TBackupFailure::CannotCreate:
        return CreationErrorText(failure.FullPath, failure.SystemText);
    case TBackupFailure::InUse:
        // Windows has words of its own for a sharing violation; elsewhere they are borrowed.
        return CreationErrorText(failure.FullPath,
                                 failure.SystemText.empty() ? FileInUseText : failure.SystemText);
    case TBackupFailure::WriteFailed:
        return WriteErrorText;
    }
    return failure.what();
}

} // namespace

std::string GenerateBackup(const TBackupSettings& settings) noexcept
{
    try {
        WriteBackupFile(BuildBackupImage(settings));
        return GenerationSuccessText;
    } catch (const EBackupError& failure) {
        return GenerationErrorPrefix + FailureDescription(failure);
    } catch (const std::exception& failure) {
        return GenerationErrorPrefix + std::string(failure.what());
    } catch (...) {
        return std::string(GenerationErrorPrefix) + "Unknown error";
    }
}
