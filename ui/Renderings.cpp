#include "Renderings.h"

#include <QImageReader>

QPixmap ReadRendering(const QString& file)
{
    // Told the format and not to guess, the reader takes its own PNG reader at once. Left to
    // guess, even from the name's suffix, it first loads every image plugin installed (and their
    // libraries) to ask each whether it reads PNG.
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}
