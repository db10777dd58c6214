// The How-to window: how to write DATA.BIN into the game's backup on the MSX.
#pragma once

#include "ui_Unit3.h"

#include <QWidget>

class TForm3 : public QWidget, private Ui::TForm3
{
    Q_OBJECT

public:
    explicit TForm3(QWidget* parent = nullptr);
};
