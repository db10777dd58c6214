// A picture control: one of the pictures rendered from its SVG source, shown at its designed
// size from the rendering that suits the screen's scale, so that it stays sharp at 1.25, 1.5
// and 2 times as at 1. The picture is read when the control is first shown, and again when it
// moves to a screen of another scale.
#pragma once

#include <QLabel>

class TImage : public QLabel
{
    Q_OBJECT
    // The picture at its own size, ":/pictures/NAME.png"; NAME@1.25x.png, NAME@1.5x.png and
    // NAME@2x.png lie beside it.
    Q_PROPERTY(QString picture READ picture WRITE setPicture)

public:
    explicit TImage(QWidget* parent = nullptr);

    QString picture() const { return picture_; }
    void setPicture(const QString& file);

protected:
    bool event(QEvent* event) override;

private:
    void ShowForScale(qreal scale);

    QString picture_;
    qreal shownScale_ = 0;
};
