#include "BackupImage.h"

#include <algorithm>

namespace {

// Offsets into the image, in the game's own order.
constexpr std::size_t LanguageOffset = 0x0002;
constexpr std::size_t WarriorOffset = 0x0004;
constexpr std::size_t AmmoCount1Offset = 0x0009;
constexpr std::size_t CoinCountOffset = 0x000B; // coins lie between the two kinds of ammunition
constexpr std::size_t AmmoCount2Offset = 0x000D;
constexpr std::size_t ZeroAreaBegin = 0x000F;
constexpr std::size_t ZeroAreaEnd = 0x0066;
constexpr std::size_t ItemMaskOffset = 0x0029;
constexpr std::size_t MapOffset = 0x003E;
constexpr std::size_t MapLength = 32;
constexpr std::size_t AchievementsOffset = 0x0066;
constexpr std::size_t AchievementCount = 60;

// 45 items: bits 1 to 45 of a 48-bit little-endian mask.
constexpr std::array<std::uint8_t, 6> AllItemsMask = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F};

void StoreCounter(TBackupImage& image, std::size_t offset, std::int32_t value)
{
    // The game keeps 16 bits; higher bits are dropped, negatives wrap.
    const auto bits = static_cast<std::uint32_t>(value);
    image[offset] = static_cast<std::uint8_t>(bits & 0xFFu);
    image[offset + 1] = static_cast<std::uint8_t>((bits >> 8) & 0xFFu);
}

} // namespace

TBackupImage BuildBackupImage(const TBackupSettings& settings) noexcept
{
    TBackupImage image;
    image.fill(0xFF);

    image[0x0000] = 0x69;
    image[0x0001] = 0x69;
    image[0x0003] = 0x00;
    image[0x0005] = 0x10;
    image[0x0006] = 0x10;
    image[0x0007] = 0x00;
    image[0x0008] = 0x00;
    std::fill(image.begin() + ZeroAreaBegin, image.begin() + ZeroAreaEnd, std::uint8_t{0x00});

    StoreCounter(image, AmmoCount1Offset, settings.AmmoCount1);
    StoreCounter(image, CoinCountOffset, settings.CoinCount);
    StoreCounter(image, AmmoCount2Offset, settings.AmmoCount2);

    image[WarriorOffset] = settings.Warrior;
    image[LanguageOffset] = settings.Language;

    if (settings.AllItems)
        std::copy(AllItemsMask.begin(), AllItemsMask.end(), image.begin() + ItemMaskOffset);

    if (settings.WholeMapRevealed) {
        // The first map byte has only its top bit set.
        image[MapOffset] = 0x80;
        std::fill_n(image.begin() + MapOffset + 1, MapLength - 1, std::uint8_t{0xFF});
    }

    // An achievement not earned is 0xFF, not 0x00.
    const std::uint8_t achievement = settings.AllAchievements ? 0x01 : 0xFF;
    std::fill_n(image.begin() + AchievementsOffset, AchievementCount, achievement);
    return image;
}
