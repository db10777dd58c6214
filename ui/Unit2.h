// The About window: credits and the version.
#pragma once

#include "InformationWindow.h"
#include "ui_Unit2.h"

class TForm2 : public TInformationWindow, private Ui::TForm2
{
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
};
