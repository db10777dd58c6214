// The About window: credits and the version.
#pragma once

#include "ui_Unit2.h"

#include <QWidget>

class TForm2 : public QWidget, private Ui::TForm2
{
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
};
