// What the window tests share: the program's three windows, made afresh for each test in a
// folder of its own, where "Generate" writes DATA.BIN; their controls found by name and driven as
// a user drives them; and the texts that they show with ShowMessage, read without a box.
#pragma once

#include "BackupImage.h"
#include "ProgramWindows.h"

#include <QObject>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <memory>
#include <optional>

class QCheckBox;
class QLineEdit;
class TInformationWindow;

// What the main window says after a generation that worked.
inline const QString SuccessText = QStringLiteral("File successfully generated");

// The main window's counter fields.
inline const QStringList CounterFieldNames = {"EditPosition1", "EditPosition2", "EditPosition3"};

// The windows' designed sizes inside their frames, the main window's below its menu bar.
inline constexpr QSize MainWindowClientSize(377, 199);
inline constexpr QSize AboutSize(288, 146);
inline constexpr QSize HowToSize(362, 286);

// A control of a window by its name; the test stops where there is none.
template <typename T> T* Child(const QWidget* window, const QString& name)
{
    T* child = window->findChild<T*>(name);
    if (child == nullptr)
        qFatal("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return child;
}

// A click of the left mouse button in the middle of a control.
void Click(QWidget* control);

// The settings as a failed comparison shows them.
char* toString(const TBackupSettings& settings);

class TWindowTest : public QObject
{
    Q_OBJECT

protected slots:
    void initTestCase();
    void init();
    void cleanup();

protected:
    // The three windows, the main one first.
    std::array<QWidget*, 3> Windows() const { return windows_->All(); }
    QLineEdit* Field(const QString& name) const { return Child<QLineEdit>(form1_, name); }
    QCheckBox* Box(const QString& name) const { return Child<QCheckBox>(form1_, name); }
    // The information window with that title; the test stops where there is none.
    TInformationWindow* InformationWindow(const QString& title) const;
    void ClickMenu(const QString& caption);
    void ClickGenerate();

    TForm1* form1_ = nullptr;
    TForm2* form2_ = nullptr;
    TForm3* form3_ = nullptr;
    // The texts that the windows showed with ShowMessage in this test, each read and answered
    // with "OK" at once.
    QStringList messages_;

private:
    std::unique_ptr<TProgramWindows> windows_;
    std::optional<QTemporaryDir> workDir_;
    QString previousDir_;
};
