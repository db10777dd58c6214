#include "MainIcon.h"

#include "Renderings.h"

#include <QIconEngine>
#include <QMap>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

// The largest that a window offers: enough for a title bar, a task bar and a window list at 2x.
constexpr int LargestWindowIcon = 64;

class TMainIconEngine : public QIconEngine
{
public:
    QIconEngine* clone() const override { return new TMainIconEngine(*this); }

    // The sizes that a window is given its icon at. X11 takes every size offered, decoded, at every
    // start: the 128 and 256 ones would be six times the pixels of all the others, for the large
    // views (a switcher, an overview) that take the installed theme's icon, at every size, from
    // the desktop file that the window names. Asked for a size, the icon still draws from any
    // rendering, as a 2x screen asks for 256 pixels at 128.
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
            rendering = ReadRendering(QStringLiteral(":/icon/MAINICON-%1.png").arg(side));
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
