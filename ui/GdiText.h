// Text drawn with GDI's own glyphs on Windows, where Qt's glyph cache would cut them.
#pragma once

#include <functional>

class QPainter;

// Whether Qt's own drawing of text cuts glyphs here. Without ClearType, Qt draws each glyph of
// Windows' font engine into an image as large as the glyph's outline, with no room around it; but
// where a font asks for no smoothing at a size (its "gasp" table), as Tahoma does up to 16 pixels,
// GDI draws that glyph from the font's bitmap strike or from its outline hinted for black and
// white, which stand a pixel beside the outline: a stem or a hyphen outside the image is lost.
// With ClearType, Qt gives each glyph a margin of two pixels.
bool QtCutsGlyphs();

// Draws what drawText draws on the painter that it is given, laid out there by Qt as on the
// painter, but with each glyph drawn whole by GDI with the font and at the place that Qt would
// draw it: the shapes and colours are Windows' own, and no pixel of them is cut. Returns false,
// having drawn nothing, where the painter's transformation is more than a scale and a move or a
// font is not TrueType; the caller then draws the text itself.
bool DrawTextWithGdi(QPainter& painter, const std::function<void(QPainter&)>& drawText);
