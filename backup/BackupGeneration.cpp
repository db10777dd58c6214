#include "BackupGeneration.h"

#include <cstring>
#include <string_view>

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
