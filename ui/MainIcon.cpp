#include "MainIcon.h"

#include "Renderings.h"

#include <QIconEngine>
#include <QMap>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

constexpr int LargestWindowIcon = 128; // as Qt offers a scalable icon at

class TMainIconEngine : public QIconEngine
{
public:
    QIconEngine* clone() const override { return new TMainIconEngine(*this); }

    // The sizes that a window is given its icon at. X11 takes every size offered, decoded, at every
    // start: the 256-pixel one alone would be two thirds of that work, for the large views that
    // take the installed theme's icon. Asked for a size, the icon still draws from any rendering,
    // as a 2x screen asks for 256 pixels at 128.
    QList<QSize> availableSizes(QIcon::Mode = QIcon::Normal, QIcon::State = QIcon::Off) override
    {
        QList<QSize> sizes;
        for (const int side : IconSizes)
            if (side <= LargestWindowIcon)
                sizes << QSize(side, side);
        return sizes;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    // Made smaller from its rendering where that is not the very size.
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int wanted = std::min(size.width(), size.height());
        if (wanted <= 0)
            return {};
        const int side = RenderingFor(IconSizes, wanted);
        QPixmap& rendering = renderings_[side];
        if (rendering.isNull())
            rendering.load(QStringLiteral(":/icon/MAINICON-%1.png").arg(side));
        if (side == wanted)
            return rendering;
        return rendering.scaled(wanted, wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal scale = painter->device()->devicePixelRatioF();
        QPixmap drawn = pixmap(rect.size() * scale, mode, state);
        drawn.setDevicePixelRatio(scale);
        painter->drawPixmap(rect, drawn);
    }

    QString key() const override { return QStringLiteral("MainIconEngine"); }

private:
    QMap<int, QPixmap> renderings_;
};

} // namespace

QIcon MainIcon() { return QIcon(new TMainIconEngine); }
