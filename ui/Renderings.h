// The renderings that render-pictures makes of the program's icon and of each picture, and the
// one that a picture is drawn from at a given size.
#pragma once

#include "RenderingList.h" // made from resources/renderings

#include <QPixmap>
#include <QString>

#include <algorithm>
#include <functional>
#include <iterator>
#include <ranges>

// The icon's sizes in pixels, smallest first: :/icon/MAINICON-SIZE.png.
inline constexpr int IconSizes[] = {DORVAK_ICON_SIZES};

// Each picture at its designed size times scale, :/pictures/NAME<suffix>.png; smallest first.
struct TPictureScale
{
    double scale;
    const char* suffix;
};
inline constexpr TPictureScale PictureScales[] = {DORVAK_PICTURE_SCALES};

// Of renderings listed smallest first, the one to draw from at the wanted size: the smallest at
// least as large, else the largest, so that a picture is only ever made smaller. Sizes a
// hundredth apart count as the same.
template <std::ranges::forward_range TRenderings, typename TSizeOf = std::identity>
const std::ranges::range_value_t<TRenderings>& RenderingFor(const TRenderings& renderings,
                                                            double wanted, TSizeOf sizeOf = {})
{
    const auto largest = std::prev(std::ranges::end(renderings));
    return *std::ranges::find_if(
        std::ranges::begin(renderings), largest,
        [wanted](double size) { return size + 0.01 >= wanted; },
        [&sizeOf](const auto& rendering) {
            return static_cast<double>(std::invoke(sizeOf, rendering));
        });
}

// One of the renderings, from the program's resources; null if it can't be read.
QPixmap ReadRendering(const QString& file);
