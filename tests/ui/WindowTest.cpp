/*
 * Gives each test fresh windows in an empty temporary folder and drives them with simulated
 * clicks. init() enters the folder, collects messages in messages_ and waits for the main window
 * to become active; cleanup() undoes this. The form pointers borrow from windows_, so they dangle
 * after cleanup().
 */
#include "WindowTest.h"

#include "MessageBox.h"
#include "Startup.h"

#include <QApplication>
#include <QMenuBar>
#include <QTest>

void Click(QWidget* control)
{
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
}

char* toString(const TBackupSettings& settings)
{
    // QTest frees the result with delete[], which matches qstrdup(). Options print as 0 or 1: the
    // first and last set give "options 101".
    return qstrdup(QString("%1 %2, counters %3 %4 %5, options %6%7%8")
                       .arg(settings.Warrior == wQuivra ? "Quivra" : "Dorvak",
                            settings.Language == glSpanish ? "Spanish" : "English")
                       .arg(settings.AmmoCount1)
                       .arg(settings.AmmoCount2)
                       .arg(settings.CoinCount)
                       .arg(int(settings.AllItems))
                       .arg(int(settings.AllAchievements))
                       .arg(int(settings.WholeMapRevealed))
                       .toUtf8()
                       .constData());
}

void TWindowTest::initTestCase()
{
    InitialiseApplication(*qApp);
    previousDir_ = QDir::currentPath();
}

void TWindowTest::init()
{
    workDir_.emplace();
    QVERIFY(QDir::setCurrent(workDir_->path()));
    messages_.clear();
    ReadMessagesWith([this](const QString& text) { messages_ << text; });
    windows_ = std::make_unique<TProgramWindows>();
    form1_ = &windows_->Form1;
    form2_ = &windows_->Form2;
    form3_ = &windows_->Form3;
    form1_->show();
    QVERIFY(QTest::qWaitForWindowActive(form1_));
}

void TWindowTest::cleanup()
{
    // The windows go while their message reader is still set. The folder goes last, since Windows
    // does not delete a process's current directory.
    windows_.reset();
    ReadMessagesWith({});
    QDir::setCurrent(previousDir_);
    workDir_.reset();
}

TInformationWindow* TWindowTest::InformationWindow(const QString& title) const
{
    // The list names the base type because the two pointers differ in type.
    for (TInformationWindow* window : std::initializer_list<TInformationWindow*>{form2_, form3_})
        if (window->windowTitle() == title)
            return window;
    qFatal("no information window titled %s", qPrintable(title));
}

void TWindowTest::ClickMenu(const QString& caption)
{
    QMenuBar* menuBar = Child<QMenuBar>(form1_, "MainMenu1");
    for (QAction* action : menuBar->actions()) {
        if (action->text() == caption) {
            QTest::mouseClick(menuBar, Qt::LeftButton, {},
                              menuBar->actionGeometry(action).center());
            return;
        }
    }
    // QFAIL returns from this function only, so the calling test runs on.
    QFAIL(qPrintable("no menu item " + caption));
}

void TWindowTest::ClickGenerate() { Click(Child<QPushButton>(form1_, "Button1")); }
