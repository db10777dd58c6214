// The main window: every choice of the backup, and "Generate".
#pragma once

#include "BackupImage.h"
#include "ui_Unit1.h"

#include <QMainWindow>

class QCheckBox;
class QLineEdit;
class TInformationWindow;

// Either-or pair: the partner of a clicked box takes the opposite state. Setting the partner
// raises its own click, which sets this box to the state it already has and stops there.
void ChoicePair(const QCheckBox& clicked, QCheckBox& partner);

// Counter fields: only digits are typed, and at most three unless typing over a selection.
// key becomes 0 when the character is discarded.
void CounterFieldKeyFilter(const QLineEdit& field, QChar& key);

// A field left empty, or with anything worth less than 1, shows "0".
void CounterFieldExitRule(QLineEdit& field);

class TForm1 : public QMainWindow, private Ui::TForm1
{
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);

    // The windows the menu opens; the application owns them.
    void SetInformationWindows(TInformationWindow* about, TInformationWindow* howTo);

    TBackupSettings ReadSettings() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CheckBox1Click();
    void CheckBox2Click();
    void CheckBox3Click();
    void CheckBox4Click();
    void Button1Click();
    void EditPosition1KeyPress(QChar& Key);
    void EditPosition2KeyPress(QChar& Key);
    void EditPosition3KeyPress(QChar& Key);
    void EditPosition1Exit();
    void EditPosition2Exit();
    void EditPosition3Exit();
    void Patcher1Click();
    void About1Click();

    struct CounterField
    {
        QLineEdit* edit = nullptr;
        void (TForm1::*keyPress)(QChar&) = nullptr;
        void (TForm1::*exit)() = nullptr;
    };
    const CounterField* CounterFieldOf(const QObject* watched) const;
    void DeliverTypedCharacters(const CounterField& field, const QString& typed);

    CounterField counterFields_[3];
    TInformationWindow* about_ = nullptr;
    TInformationWindow* howTo_ = nullptr;
};
