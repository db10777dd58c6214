#include "GdiText.h"

#include <QGlyphRun>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include <windows.h>

namespace {

// A run of text as QPainter hands it to its engine: from the start of its baseline, in one font
// and one colour.
struct TTextRun
{
    QPointF origin;
    QString text;
    QFont font;
    QColor colour;
};

// What is drawn beside the text: an underline, a strike-out, the pattern over disabled text.
struct TShape
{
    QPainterPath path;
    QPen pen;
    QBrush brush;
};

using TDrawing = std::variant<TTextRun, TShape>;

// The engine of a painter that draws nothing but keeps what it was asked to draw, in the
// coordinates of its painter.
class TRecordingEngine : public QPaintEngine
{
public:
    TRecordingEngine() : QPaintEngine(AllFeatures) {}

    std::vector<TDrawing> drawings;
    bool unsupported = false;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    Type type() const override { return User; }

    void drawTextItem(const QPointF& origin, const QTextItem& item) override
    {
        if (item.renderFlags() & QTextItem::RightToLeft)
            unsupported = true;
        drawings.push_back(TTextRun{state->transform().map(origin), item.text(), item.font(),
                                    state->pen().color()});
    }
    void drawPath(const QPainterPath& path) override { Keep(path, state->brush()); }
    void drawLines(const QLineF* lines, int count) override
    {
        QPainterPath path;
        for (int i = 0; i < count; ++i) {
            path.moveTo(lines[i].p1());
            path.lineTo(lines[i].p2());
        }
        Keep(path, Qt::NoBrush);
    }
    void drawRects(const QRectF* rects, int count) override
    {
        QPainterPath path;
        for (int i = 0; i < count; ++i)
            path.addRect(rects[i]);
        Keep(path, state->brush());
    }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override
    {
        QPainterPath path;
        path.addPolygon(QPolygonF(QList<QPointF>(points, points + count)));
        if (mode != PolylineMode)
            path.closeSubpath();
        Keep(path, mode == PolylineMode ? QBrush(Qt::NoBrush) : state->brush());
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { unsupported = true; }

private:
    void Keep(const QPainterPath& path, const QBrush& brush)
    {
        drawings.push_back(TShape{state->transform().map(path), state->pen(), brush});
    }
};

// A device for that engine with the resolution of another, so that fonts come out at the size
// that they have there.
class TRecordingDevice : public QPaintDevice
{
public:
    explicit TRecordingDevice(const QPaintDevice& like) : like_(like) {}

    QPaintEngine* paintEngine() const override { return &engine_; }
    TRecordingEngine& Engine() { return engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return like_.width();
        case PdmHeight:
            return like_.height();
        case PdmWidthMM:
            return like_.widthMM();
        case PdmHeightMM:
            return like_.heightMM();
        case PdmNumColors:
            return like_.colorCount();
        case PdmDepth:
            return like_.depth();
        case PdmDpiX:
            return like_.logicalDpiX();
        case PdmDpiY:
            return like_.logicalDpiY();
        case PdmPhysicalDpiX:
            return like_.physicalDpiX();
        case PdmPhysicalDpiY:
            return like_.physicalDpiY();
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    const QPaintDevice& like_;
    mutable TRecordingEngine engine_;
};

struct TGdiDeleter
{
    void operator()(HFONT font) const { DeleteObject(font); }
    void operator()(HDC dc) const { DeleteDC(dc); }
    void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
template <typename T> using TGdi = std::unique_ptr<std::remove_pointer_t<T>, TGdiDeleter>;

// The font of a glyph run as Qt's own engine asks GDI for it: the same face, the same height in
// pixels before the painter's scale, the same precision and quality.
std::shared_ptr<HFONT__> GdiFont(const QRawFont& raw, QFont::StyleStrategy strategy)
{
    LOGFONTW font{};
    font.lfHeight = -qRound(raw.pixelSize());
    font.lfWeight = raw.weight() == QFont::Normal ? FW_DONTCARE : raw.weight();
    font.lfItalic = raw.style() != QFont::StyleNormal;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfOutPrecision = strategy & QFont::PreferBitmap    ? OUT_RASTER_PRECIS
                          : strategy & QFont::PreferDevice  ? OUT_DEVICE_PRECIS
                          : strategy & QFont::PreferOutline ? OUT_OUTLINE_PRECIS
                          : strategy & QFont::ForceOutline  ? OUT_TT_ONLY_PRECIS
                                                            : OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = strategy & QFont::PreferMatch     ? DRAFT_QUALITY
                     : strategy & QFont::PreferQuality ? PROOF_QUALITY
                                                       : DEFAULT_QUALITY;
    if (strategy & QFont::PreferAntialias)
        font.lfQuality =
            strategy & QFont::NoSubpixelAntialias ? ANTIALIASED_QUALITY : CLEARTYPE_QUALITY;
    else if (strategy & QFont::NoAntialias)
        font.lfQuality = NONANTIALIASED_QUALITY;
    const QString face = raw.familyName().left(LF_FACESIZE - 1);
    face.toWCharArray(font.lfFaceName);
    const HFONT handle = CreateFontIndirectW(&font);
    if (handle == nullptr)
        return {};
    return std::shared_ptr<HFONT__>(handle, TGdiDeleter());
}

// Glyphs of one font and colour, each at the device pixel of its origin.
struct TPlacedGlyphs
{
    std::shared_ptr<HFONT__> font;
    QColor colour;
    std::vector<WORD> glyphs;
    std::vector<QPoint> origins;
    QRect extent; // in device pixels, with room for what a glyph draws beyond its outline
};

// The glyphs of a run of text, as Qt lays them out; false where a font is not one that GDI
// draws by glyph index.
bool PlaceGlyphs(const TTextRun& run, const QPaintDevice& device, const QTransform& toDevice,
                 HDC dc, std::vector<TPlacedGlyphs>& placed)
{
    QTextLayout layout(run.text, run.font, &device);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return true;
    const qreal scale = toDevice.m11();
    for (const QGlyphRun& glyphRun : layout.glyphRuns()) {
        const QRawFont raw = glyphRun.rawFont();
        TPlacedGlyphs glyphs{GdiFont(raw, run.font.styleStrategy()), run.colour, {}, {}, {}};
        if (!glyphs.font)
            return false;
        SelectObject(dc, glyphs.font.get());
        TEXTMETRICW metrics{};
        if (!GetTextMetricsW(dc, &metrics) || !(metrics.tmPitchAndFamily & TMPF_TRUETYPE))
            return false;
        // A glyph may reach past its advance and its font's ascent and descent: room for that.
        const int room = 2 + qCeil(raw.pixelSize() * scale / 2);
        const int above = qCeil(raw.ascent() * scale) + room;
        const int below = qCeil(raw.descent() * scale) + room;
        const int wide = qCeil(raw.maxCharWidth() * scale) + room;
        const QList<quint32> indexes = glyphRun.glyphIndexes();
        const QList<QPointF> positions = glyphRun.positions();
        for (qsizetype i = 0; i < indexes.size(); ++i) {
            // Where Qt's raster engine puts a glyph of this engine: the pixel left of its origin,
            // on the nearest row.
            const QPointF at = toDevice.map(run.origin + positions[i] - QPointF(0, line.ascent()));
            const QPoint origin(qFloor(at.x()), qRound(at.y()));
            glyphs.glyphs.push_back(WORD(indexes[i]));
            glyphs.origins.push_back(origin);
            glyphs.extent |=
                QRect(origin.x() - room, origin.y() - above, wide + room, above + below);
        }
        placed.push_back(std::move(glyphs));
    }
    return true;
}

// The glyphs drawn by GDI, black on white, as an image of their colour whose alpha is what
// GDI covered.
QImage Rendering(HDC dc, const TPlacedGlyphs& glyphs, qreal scale)
{
    const QRect box = glyphs.extent;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = box.width();
    info.bmiHeader.biHeight = -box.height(); // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const TGdi<HBITMAP> bitmap(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap)
        return {};
    const HGDIOBJ previousBitmap = SelectObject(dc, bitmap.get());
    const qsizetype pixels = qsizetype(box.width()) * box.height();
    auto* pixel = static_cast<quint32*>(bits);
    std::fill(pixel, pixel + pixels, 0xffffffffU);
    SelectObject(dc, glyphs.font.get());
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_BASELINE | TA_LEFT | TA_NOUPDATECP);
    SetGraphicsMode(dc, GM_ADVANCED);
    for (size_t i = 0; i < glyphs.glyphs.size(); ++i) {
        // As Qt's engine draws a glyph: scaled by the painter's scale about its origin.
        const XFORM transform{FLOAT(scale),
                              0,
                              0,
                              FLOAT(scale),
                              FLOAT(glyphs.origins[i].x() - box.x()),
                              FLOAT(glyphs.origins[i].y() - box.y())};
        SetWorldTransform(dc, &transform);
        ExtTextOutW(dc, 0, 0, ETO_GLYPH_INDEX, nullptr,
                    reinterpret_cast<LPCWSTR>(&glyphs.glyphs[i]), 1, nullptr);
    }
    const XFORM identity{1, 0, 0, 1, 0, 0};
    SetWorldTransform(dc, &identity);
    SetGraphicsMode(dc, GM_COMPATIBLE);
    GdiFlush();

    QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
    const QRgb colour = glyphs.colour.rgba();
    for (int y = 0; y < box.height(); ++y) {
        const quint32* from = pixel + qsizetype(y) * box.width();
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < box.width(); ++x) {
            const int covered = (255 - qGray(from[x])) * qAlpha(colour) / 255;
            to[x] = qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour), covered));
        }
    }
    SelectObject(dc, previousBitmap);
    return image;
}

} // namespace

bool QtCutsGlyphs()
{
    // Decided as Qt's raster engine decides it, once for the run.
    static const bool cuts = [] {
        UINT smoothing = 0;
        SystemParametersInfoW(SPI_GETFONTSMOOTHINGTYPE, 0, &smoothing, 0);
        return smoothing != FE_FONTSMOOTHINGCLEARTYPE;
    }();
    return cuts;
}

bool DrawTextWithGdi(QPainter& painter, const std::function<void(QPainter&)>& drawText)
{
    const QTransform toDevice = painter.deviceTransform();
    if (toDevice.type() > QTransform::TxScale || toDevice.m11() <= 0 ||
        !qFuzzyCompare(toDevice.m11(), toDevice.m22()))
        return false;

    TRecordingDevice recording(*painter.device());
    {
        QPainter recorder(&recording);
        recorder.setFont(painter.font());
        recorder.setPen(painter.pen());
        recorder.setBrush(painter.brush());
        recorder.setBackground(painter.background());
        recorder.setBackgroundMode(painter.backgroundMode());
        recorder.setLayoutDirection(painter.layoutDirection());
        recorder.setRenderHints(painter.renderHints());
        drawText(recorder);
    }
    if (recording.Engine().unsupported)
        return false;

    const TGdi<HDC> dc(CreateCompatibleDC(nullptr));
    if (!dc)
        return false;
    // Everything is placed before anything is drawn, so that nothing is drawn twice.
    std::vector<std::variant<std::vector<TPlacedGlyphs>, TShape>> drawings;
    for (const TDrawing& drawing : recording.Engine().drawings) {
        if (const auto* run = std::get_if<TTextRun>(&drawing)) {
            std::vector<TPlacedGlyphs> placed;
            if (!PlaceGlyphs(*run, *painter.device(), toDevice, dc.get(), placed))
                return false;
            drawings.emplace_back(std::move(placed));
        } else {
            drawings.emplace_back(std::get<TShape>(drawing));
        }
    }

    for (const auto& drawing : drawings) {
        if (const auto* shape = std::get_if<TShape>(&drawing)) {
            painter.save();
            painter.setPen(shape->pen);
            painter.setBrush(shape->brush);
            painter.drawPath(shape->path);
            painter.restore();
            continue;
        }
        for (const TPlacedGlyphs& glyphs : std::get<std::vector<TPlacedGlyphs>>(drawing)) {
            if (glyphs.glyphs.empty())
                continue;
            const QImage image = Rendering(dc.get(), glyphs, toDevice.m11());
            // Pixel for pixel onto the device: the painter's transformation undone, and the
            // image moved to its place in device pixels.
            painter.save();
            painter.setWorldTransform(
                QTransform::fromTranslate(glyphs.extent.x(), glyphs.extent.y()) *
                toDevice.inverted() * painter.worldTransform());
            painter.drawImage(QPointF(0, 0), image);
            painter.restore();
        }
    }
    return true;
}
