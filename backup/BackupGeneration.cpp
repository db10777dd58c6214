#include "BackupGeneration.h"

#include <cstring>

std::string CreationErrorText(const std::string& fullPath, std::string systemText)
{
    while (!systemText.empty() && std::strchr(" \r\n.", systemText.back()) != nullptr)
        systemText.pop_back();
    return "Impossible de créer le fichier \"" + fullPath + "\". " + systemText;
}

std::string GenerateBackup(const TBackupSettings& settings) noexcept
{
    try {
        WriteBackupFile(BuildBackupImage(settings));
        return GenerationSuccessText;
    } catch (const std::exception& failure) {
        return GenerationErrorPrefix + std::string(failure.what());
    } catch (...) {
        return std::string(GenerationErrorPrefix) + "Unknown error";
    }
}
