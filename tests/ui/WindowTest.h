// What the window tests share: the program's three windows, made afresh for each test in a
// folder of its own, where "Generate" writes DATA.BIN; their controls found by name and driven as
// a user drives them; and the texts that they show with ShowMessage, read without a box.
#pragma once

#include "BackupImage.h"
#include "ProgramWindows.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class QCheckBox;
class QLineEdit;
class TInformationWindow;

// What the main window says after a generation that worked.
inline const QString SuccessText = QStringLiteral("File successfully generated");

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
    QLineEdit* Field(const QString& name) const { return Child<QLineEdit>(form1_, name); }
    QCheckBox* Box(const QString& name) const { return Child<QCheckBox>(form1_, name); }
    // The About window for "About", the How-to window for its title, "How to backup and write".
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
