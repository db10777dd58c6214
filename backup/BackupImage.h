// The game's saved-game backup, as the 8192 bytes that DATA.BIN holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum TWarrior : std::uint8_t
{
    wDorvak = 0x00,
    wQuivra = 0x01,
};

enum TGameLanguage : std::uint8_t
{
    glEnglish = 0x00,
    glSpanish = 0x01,
};

// The user's choices, as the main window delivers them.
struct TBackupSettings
{
    TWarrior Warrior = wDorvak;
    TGameLanguage Language = glEnglish;
    std::int32_t AmmoCount1 = 0;
    std::int32_t AmmoCount2 = 0;
    std::int32_t CoinCount = 0;
    bool AllItems = false;
    bool AllAchievements = false;
    bool WholeMapRevealed = false;

    friend bool operator==(const TBackupSettings&, const TBackupSettings&) = default;
};

inline constexpr std::size_t BackupImageSize = 8192;

using TBackupImage = std::array<std::uint8_t, BackupImageSize>;

// Pure: the result depends on the settings alone.
TBackupImage BuildBackupImage(const TBackupSettings& settings) noexcept;
