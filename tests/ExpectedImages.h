// The images that the tests expect, written out byte by byte as the game lays DATA.BIN out, for
// every test that checks what a generation wrote: the image's own, the file layers', the windows'
// and the end-to-end ones. None is made by BuildBackupImage, so that a fault there fails them all.
// Without Qt, for the helper program of the Windows tests too.
#pragma once

#include "BackupImage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Bytes first to last, inclusive, all of one value.
struct TByteRun
{
    std::size_t first;
    std::size_t last;
    std::uint8_t value;
};

// What follows the three counters, from 0x000F to the end, as the options leave it.
inline const std::vector<TByteRun> NoOption = {{0x000F, 0x0065, 0x00}, {0x0066, 0x1FFF, 0xFF}};
inline const std::vector<TByteRun> AllAchievementsAlone = {
    {0x000F, 0x0065, 0x00}, {0x0066, 0x00A1, 0x01}, {0x00A2, 0x1FFF, 0xFF}};
inline const std::vector<TByteRun> EveryOption = {
    {0x000F, 0x0028, 0x00}, // items
    {0x0029, 0x0029, 0xFE}, {0x002A, 0x002D, 0xFF}, {0x002E, 0x002E, 0x3F},
    {0x002F, 0x003D, 0x00},                                                 // map
    {0x003E, 0x003E, 0x80}, {0x003F, 0x005D, 0xFF}, {0x005E, 0x0065, 0x00}, // achievements
    {0x0066, 0x00A1, 0x01}, {0x00A2, 0x1FFF, 0xFF}};

// The number of bytes before the options' part: the fixed ones, language, warrior and the
// counters, ammunition 1, coins, ammunition 2.
inline constexpr std::size_t ImageHeadSize = 0x000F;

// An image from its first 15 bytes in hex ("69 69 00 ...") and the runs that follow them. A byte
// left out or described twice is a mistake in the test, which stops there.
inline TBackupImage WrittenOutImage(const char* head, const std::vector<TByteRun>& rest)
{
    const auto mistake = [head](const char* what, std::size_t at) {
        std::fprintf(stderr, "the expected image \"%s\": %s at 0x%04zx\n", head, what, at);
        std::abort();
    };
    TBackupImage image{};
    std::vector<int> described(BackupImageSize, 0);
    const char* at = head;
    std::size_t size = 0;
    for (char* end = nullptr;; at = end) {
        const unsigned long byte = std::strtoul(at, &end, 16);
        if (end == at)
            break;
        if (size == ImageHeadSize || byte > 0xFF)
            mistake("too many or too large head bytes", size);
        image[size] = static_cast<std::uint8_t>(byte);
        ++described[size++];
    }
    if (size != ImageHeadSize || *at != '\0')
        mistake("a head short of 15 hex bytes", size);
    for (const TByteRun& run : rest) {
        if (run.last >= BackupImageSize)
            mistake("a run past the end", run.last);
        for (std::size_t i = run.first; i <= run.last; ++i) {
            image[i] = run.value;
            ++described[i];
        }
    }
    for (std::size_t i = 0; i < BackupImageSize; ++i)
        if (described[i] != 1)
            mistake(described[i] == 0 ? "a byte left out" : "a byte described twice", i);
    return image;
}

// What the window's defaults make: Dorvak, English, 999 three times, no option.
inline TBackupImage WindowDefaultsImage()
{
    return WrittenOutImage("69 69 00 00 00 10 10 00 00 E7 03 E7 03 E7 03", NoOption);
}

// Quivra, Spanish, ammunition 1 and 2, coins 3, every option.
inline TBackupImage EveryChoiceChangedImage()
{
    return WrittenOutImage("69 69 01 00 01 10 10 00 00 01 00 03 00 02 00", EveryOption);
}
