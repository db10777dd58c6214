// The How-to window: how to write DATA.BIN into the game's backup on the MSX.
#pragma once

#include "InformationWindow.h"
#include "ui_Unit3.h"

class TForm3 : public TInformationWindow, private Ui::TForm3
{
    Q_OBJECT

public:
    explicit TForm3(QWidget* parent = nullptr);
};
