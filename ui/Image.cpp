#include "Image.h"

#include "Renderings.h"

#include <QEvent>
#include <QPixmap>

namespace {

// A scale with no rendering of its own, 1.75 say, gets the next finer one made smaller.
QPixmap LoadRendering(const QString& file, qreal scale)
{
    const TPictureScale& rendering = RenderingFor(PictureScales, scale, &TPictureScale::scale);
    QPixmap pixmap =
        ReadRendering(file.chopped(4) + QLatin1String(rendering.suffix) + QStringLiteral(".png"));
    if (pixmap.isNull())
        return pixmap;
    const QSize designed(qRound(pixmap.width() / rendering.scale),
                         qRound(pixmap.height() / rendering.scale));
    const QSize device = designed * scale;
    if (pixmap.size() != device && !device.isEmpty())
        pixmap = pixmap.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(qreal(pixmap.width()) / designed.width());
    return pixmap;
}

} // namespace

TImage::TImage(QWidget* parent) : QLabel(parent) {}

void TImage::setPicture(const QString& file)
{
    picture_ = file;
    shownScale_ = 0;
    // Read when first shown: the pictures of windows still hidden cost nothing at start-up.
    if (isVisible())
        ShowForScale(devicePixelRatioF());
}

bool TImage::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ScreenChangeInternal: // moved to a screen of another scale
        if (devicePixelRatioF() != shownScale_)
            ShowForScale(devicePixelRatioF());
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

void TImage::ShowForScale(qreal scale)
{
    shownScale_ = scale;
    setPixmap(LoadRendering(picture_, scale));
}
