// The three windows, driven as a user drives them: real key and mouse events on the offscreen
// platform.
#include "BackupFixtures.h"
#include "BackupGeneration.h"
#include "Image.h"
#include "InformationWindow.h"
#include "MessageBox.h"
#include "ProgramWindows.h"
#include "Renderings.h"
#include "Startup.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>

#include <dwmapi.h>
#endif

namespace {

// Looks through all the window's descendants, not just its direct children. Object names repeat
// between windows (Form1 and Form3 both have an Image1), so the search has to start from the right
// one.
template <typename T> T* Child(const QWidget* window, const QString& name)
{
    T* child = window->findChild<T*>(name);
    // qFatal ends the whole run, so callers use the result without a null check. A renamed control
    // is then reported by its type and name instead of crashing somewhere later.
    if (child == nullptr)
        qFatal("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return child;
}

// A copy of what a message box showed, taken while it was still open. AnswerMessage fills it, and
// the tests read it after the box has been answered, when the box itself can no longer be asked.
struct MessageSeen
{
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    // Centre and size come from the frame as Qt counts it, whereas the frame below comes from
    // ShownFrame. On Windows the two can differ by the borders that the system does not draw.
    QPoint centre;
    QSize size;
    QRect frame;
    QFont font;
    // Where the text does not fit in its label, as the label lays it out: empty when it fits.
    QString cut;
};

// Whether a label shows its whole text at its size, wrapped at word boundaries as labels wrap.
QString TextCut(const QLabel& label)
{
    const QRect room = label.contentsRect();
    // The height of 100000 stands for no limit, so that only the width forces the text to wrap. A
    // word wider than the label cannot wrap at a word boundary; the needed width then exceeds the
    // room and the text counts as cut, even when the height would do.
    const QRect needed = QFontMetrics(label.font())
                             .boundingRect(QRect(0, 0, room.width(), 100000),
                                           Qt::TextWordWrap | Qt::AlignLeft, label.text());
    if (needed.width() <= room.width() && needed.height() <= room.height())
        return {};
    return QString("%1 x %2 needed, %3 x %4 shown")
        .arg(needed.width())
        .arg(needed.height())
        .arg(room.width())
        .arg(room.height());
}

#ifdef Q_OS_WIN
// The face of the font that Windows gives message boxes.
QString SystemMessageFace()
{
    NONCLIENTMETRICSW metrics{};
    // SystemParametersInfoW reads the structure's size from this field, so it has to be set before
    // the call; the rest starts as zeros.
    metrics.cbSize = sizeof metrics;
    // On failure the answer is a text that can pass for no font family, so the comparison in the
    // calling test fails and shows why.
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
        return "(no system metrics)";
    return QString::fromWCharArray(metrics.lfMessageFont.lfFaceName);
}
#endif

// The scale that the test's screen has: from QT_SCALE_FACTOR, or under wine, which passes no
// QT_ variable, from the pixels per inch that the test set in the prefix.
qreal ExpectedScale()
{
    // A scale factor that is set wins over the pixels per inch. Otherwise 96 pixels per inch count
    // as scale 1, so a setting of 144 gives 1.5, and with neither variable set the result is 1.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        return qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
    return qEnvironmentVariable("DORVAK_TEST_DPI", "96").toDouble() / 96;
}

// A window's frame as the user sees it: on Windows as the system shows it, whose sides and bottom
// Qt leaves out of frameGeometry(); in logical pixels, every device pixel of it inside.
QRect ShownFrame(const QWidget& window)
{
#ifdef Q_OS_WIN
    const auto hwnd = reinterpret_cast<HWND>(window.winId());
    RECT shown{};
    // When the compositor cannot tell the visible bounds, the plain window rectangle takes their
    // place; it may include borders that are not drawn.
    if (FAILED(DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &shown, sizeof shown)))
        GetWindowRect(hwnd, &shown);
    const qreal scale = window.devicePixelRatioF();
    // Left and top round down, right and bottom round up, so that partly covered logical pixels
    // are counted in. The right and bottom of a RECT lie just outside it, while QRect's corners
    // lie inside, hence the two subtractions. At scale 1.5, device pixels from 100 up to 401 give
    // logical 66 to 267: 100 / 1.5 is 66.7, rounded down, and 401 / 1.5 is 267.3, rounded up to
    // 268, less 1.
    return QRect(
        QPoint(int(std::floor(shown.left / scale)), int(std::floor(shown.top / scale))),
        QPoint(int(std::ceil(shown.right / scale)) - 1, int(std::ceil(shown.bottom / scale)) - 1));
#else
    return window.frameGeometry();
#endif
}

// Runs action, answers with Return the message box that it shows, and tells what the box said.
std::optional<MessageSeen> AnswerMessage(const std::function<void()>& action)
{
    // Stays empty when no visible message box came up while action ran. Callers rely on that to
    // prove that a key or click did not generate anything.
    std::optional<MessageSeen> seen;
    QTimer poll;
    poll.setInterval(10);
    // The timer can fire only while action is running an event loop, as a modal box does. The
    // captures by reference are sound because the timer is a local and dies before the variables
    // it uses go out of reach of the caller. Each tick does nothing until a message box is both
    // the active modal widget and visible.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        // Reached on a later tick, once a box has already been recorded. Without it, a box that
        // ignores Return would keep action from ever coming back. It also closes unread any
        // further box that action shows, so the result describes the first one.
        if (seen) { // Return did not close it: close it anyway so that the test goes on
            box->done(0);
            return;
        }
        // Filled before Return is sent, so the next tick knows that this box was dealt with.
        // Everything is read from the box first and the key comes last, because the key may close
        // it.
        seen.emplace();
        seen->text = MessageText(*box);
        seen->frame = ShownFrame(*box);
        seen->font = box->font();
        // This is the object name that Qt gives the label holding a message box's text. If there
        // is no such label, the field gets a text of its own, so that a test requiring an empty
        // one fails instead of passing with nothing measured.
        if (const auto* label = box->findChild<QLabel*>("qt_msgbox_label"))
            seen->cut = TextCut(*label);
        else
            seen->cut = "no label";
        seen->title = box->windowTitle();
        seen->icon = box->icon();
        // The ampersand that marks a button's shortcut letter is taken out, so that "&OK" and "OK"
        // compare equal on platforms that differ in this.
        for (const QAbstractButton* button : box->buttons())
            seen->buttons << button->text().remove(u'&');
        seen->centre = box->frameGeometry().center();
        seen->size = box->frameGeometry().size();
        QTest::keyClick(box, Qt::Key_Return);
    });
    poll.start();
    action();
    return seen;
}

// Counts the focus losses of a widget, whatever their reason.
class FocusOutSpy : public QObject
{
public:
    // The spy sees each event before the watched widget handles it. It keeps no pointer to the
    // widget, and Qt drops the filter by itself when either of the two is destroyed.
    explicit FocusOutSpy(QWidget* watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut)
            ++count;
        // Returning false passes the event on, so the widget still runs its own focus handling,
        // the very behaviour under test.
        return false;
    }
};

// A window opens at its designed position or, where that would leave part of it outside the
// available area of its screen, moved along each axis just enough to lie wholly inside.
void VerifyPlacedFromDesign(const QWidget& window, QPoint designed)
{
    // Reads the available area and not the whole screen, so a window lying under a task bar or
    // panel fails.
    const QRect available = window.screen()->availableGeometry();
    const QRect frame = ShownFrame(window);
    const QString what = QString("%1 at %2,%3 %4x%5 in %6,%7 %8x%9")
                             .arg(window.objectName())
                             .arg(frame.x())
                             .arg(frame.y())
                             .arg(frame.width())
                             .arg(frame.height())
                             .arg(available.x())
                             .arg(available.y())
                             .arg(available.width())
                             .arg(available.height());
#ifdef Q_OS_WIN
    const int slack = 1; // device pixels that make part of a logical one
#else
    const int slack = 0;
#endif
    // Checked first, since the two conditions after it allow any position that ends at an edge.
    // The axes are judged separately: each keeps its designed coordinate or has been moved back to
    // touch the right or bottom edge. With an available right edge at 1023, a frame 300 wide
    // designed for x 882 has to lie at 724, ending exactly at 1023.
    QVERIFY2(available.contains(frame), qPrintable(what));
    QVERIFY2(window.pos().x() == designed.x() || available.right() - frame.right() <= slack,
             qPrintable(what));
    QVERIFY2(window.pos().y() == designed.y() || available.bottom() - frame.bottom() <= slack,
             qPrintable(what));
    // The designed position is the one Qt takes, that of the frame it counts.
    const QPoint uncounted = window.pos() - frame.topLeft();
    // Excludes a window that sits at an edge although its design would have fitted. Off Windows
    // the offset is zero. On Windows, a window at x 507 whose visible frame starts at 514 gives an
    // offset of -7, so the designed 507 is tested as a visible frame starting at 514, the place
    // the user would see.
    if (available.contains(QRect(designed - uncounted, frame.size())))
        QCOMPARE(window.pos(), designed);
}

// A dark scheme, as qt6ct's "darker" or a dark GTK theme gives one.
QPalette DarkPalette()
{
    // This constructor derives the full set of roles from one button colour. The loop then
    // replaces the text and base colours for the active and inactive groups; disabled controls
    // keep the derived ones.
    QPalette dark(QColor(0x2d, 0x2d, 0x2d));
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        dark.setColor(group, QPalette::Text, QColor(0xee, 0xee, 0xee));
        dark.setColor(group, QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        dark.setColor(group, QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    }
    // When palettes are combined, a role whose bit is clear is taken from the other palette.
    // Setting every bit keeps the derived colours too, which the constructor alone does not mark
    // as chosen.
    dark.setResolveMask(~QPalette::ResolveMask(0)); // every role, not only those set above
    return dark;
}

} // namespace

// Each test gets a new set of windows in a new, empty working folder: init() makes both and
// cleanup() takes them away, so no choice and no DATA.BIN passes from one test or data row to the
// next. The tests send keys and clicks to the main window, fetch controls by object name, and pass
// anything that may bring up a message box through AnswerMessage, which would otherwise wait for a
// user. Application-wide set-up happens once, in initTestCase().
class TestWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsAtItsDesignDefaults();
    void tabOrderFollowsTheDesign();
    void pairsKeepOneChoice_data();
    void pairsKeepOneChoice();
    void counterFieldsFilterTypedKeys_data();
    void counterFieldsFilterTypedKeys();
    void leavingAFieldShowsZeroBelowOne_data();
    void leavingAFieldShowsZeroBelowOne();
    void leaveRuleWaitsForAnotherControl_data();
    void leaveRuleWaitsForAnotherControl();
    void generateWritesTheChoices_data();
    void generateWritesTheChoices();
    void generateReportsAFailure();
    void messageBoxShowsItsWholeText_data();
    void messageBoxShowsItsWholeText();
    void keyboardRunsGenerateOnTheButtonOnly_data();
    void keyboardRunsGenerateOnTheButtonOnly();
    void menusOpenOneWindowEach_data();
    void menusOpenOneWindowEach();
    void captionsAreWhole();
    void windowsKeepAtLeastTheirDesignedSize();
    void picturesAreSharpAtTheScreensScale();
    void picturesSitOnADarkWindow();
    void menuBarTakesTheKeyboard_data();
    void menuBarTakesTheKeyboard();
    void controlsUseTheDesignFont();
    void baseStyleSuitsThePlatform();
    void picturesAndFieldsHaveAccessibleNames();
    void counterValuesAreOneRunOfText_data();
    void counterValuesAreOneRunOfText();
    void menuBarItemsSayWhatTheyAre();
    void pairsSayTheyBelongTogether();
    void informationWindowsAreDialogsReadInOrder_data();
    void informationWindowsAreDialogsReadInOrder();
    void escapeClosesAnInformationWindow_data();
    void escapeClosesAnInformationWindow();
    void closingTheMainWindowEndsTheProgram();

private:
    // Field and Box search the main window only; for a control of another window, Child is called
    // directly.
    QLineEdit* Field(const QString& name) const { return Child<QLineEdit>(form1_, name); }
    QCheckBox* Box(const QString& name) const { return Child<QCheckBox>(form1_, name); }
    void PressKeys(QWidget* target, const QString& keys);
    void ClickMenu(const QString& caption);
    TInformationWindow* InformationWindow(const QString& title) const;
    void RunAction(const QString& action);

    // Owns all three windows. The pointers below refer into this object and are valid only from
    // init() to cleanup().
    std::unique_ptr<TProgramWindows> windows_;
    TForm1* form1_ = nullptr;
    TForm2* form2_ = nullptr;
    TForm3* form3_ = nullptr;
    // Optional so that each test can build a new folder and delete the old one at a chosen moment,
    // while the test object itself lives for the whole run.
    std::optional<QTemporaryDir> workDir_;
    QString previousDir_;
};

void TestWindows::initTestCase()
{
    // The style that -style or QT_STYLE_OVERRIDE named is there to be overridden.
    const QString style = qEnvironmentVariable("DORVAK_TEST_STYLE");
    // Compared in lower case, the form in which the style reports its name. It has to come before
    // InitialiseApplication so that the style looked at is still the one the user named; with the
    // variable unset there is nothing to check.
    if (!style.isEmpty())
        QCOMPARE(qApp->style()->name(), style.toLower());
    // Taken before InitialiseApplication, as the reference for the comparison of colours after it.
    const QPalette userPalette = QApplication::palette();
    InitialiseApplication(*qApp);
#ifdef Q_OS_WIN
    // Message boxes keep the font that Windows gives them, from the start.
    QCOMPARE(QFontInfo(QApplication::font("QMessageBox")).family(), SystemMessageFace());
#endif
    // The colours stay those of the user's scheme, a dark style's included.
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Base,
                                           QPalette::Text, QPalette::Button, QPalette::Highlight})
        QCOMPARE(QApplication::palette().color(role), userPalette.color(role));
    // Noted once, before any test moves to its own folder, so that cleanup() can return here every
    // time.
    previousDir_ = QDir::currentPath();
}

void TestWindows::init()
{
    // The folder becomes the current one before the windows exist and before anything can be
    // generated, because DATA.BIN is written to the current folder.
    workDir_.emplace();
    QVERIFY(QDir::setCurrent(workDir_->path()));
    windows_ = std::make_unique<TProgramWindows>();
    form1_ = &windows_->Form1;
    form2_ = &windows_->Form2;
    form3_ = &windows_->Form3;
    form1_->show();
    // Waiting for activation matters: until the window is active no control in it really has the
    // focus, and tests that begin by asking for the focus widget would get none.
    QVERIFY(QTest::qWaitForWindowActive(form1_));
}

void TestWindows::cleanup()
{
    // The order counts. The windows go first, while their folder still exists; then the process
    // leaves the folder, since Windows does not delete a folder that is some process's current
    // one; only then is it removed.
    windows_.reset();
    QDir::setCurrent(previousDir_);
    workDir_.reset();
}

// Keys as Qt names them, separated by spaces; "X11Delete" is Delete with the text X11 gives it,
// "IM:text" is text committed by an input method.
void TestWindows::PressKeys(QWidget* target, const QString& keys)
{
    // Empty parts are skipped, so an empty string presses nothing. A space only separates keys
    // here; pressing the space bar is written "Space".
    for (const QString& token : keys.split(u' ', Qt::SkipEmptyParts)) {
        if (token == "X11Delete") {
            // Built by hand to carry the control character 0x7f as its text, a character that a
            // filter looking at typed text might refuse. sendEvent delivers at once and takes no
            // ownership, so events on the stack are fine.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, "\x7f");
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier, "\x7f");
            QApplication::sendEvent(target, &press);
            QApplication::sendEvent(target, &release);
            continue;
        }
        if (token.startsWith("IM:")) {
            // Committed text reaches the field without any key press, so this tests a different
            // path from the typed keys.
            QInputMethodEvent commit;
            commit.setCommitString(token.mid(3));
            QApplication::sendEvent(target, &commit);
            continue;
        }
        // A token names one combination, and only the first of the parsed sequence is used:
        // "Ctrl+A" becomes the key A with the Control modifier.
        const QKeyCombination combination = QKeySequence::fromString(token)[0];
        QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
    }
}

void TestWindows::ClickMenu(const QString& caption)
{
    QMenuBar* menuBar = Child<QMenuBar>(form1_, "MainMenu1");
    // The caption has to match exactly. The click lands in the middle of the area that the bar
    // gives the item, so it takes the same path as a user's click, not a direct trigger of the
    // action.
    for (QAction* action : menuBar->actions()) {
        if (action->text() == caption) {
            QTest::mouseClick(menuBar, Qt::LeftButton, {},
                              menuBar->actionGeometry(action).center());
            return;
        }
    }
    QFAIL(qPrintable("no menu item " + caption));
}

TInformationWindow* TestWindows::InformationWindow(const QString& title) const
{
    // Any title other than "About" gives the how-to window, so a misspelt title in a data row
    // picks that one without complaint.
    return title == "About" ? static_cast<TInformationWindow*>(form2_) : form3_;
}

// "click:CheckBox2", "type:EditPosition1:12" (over the selected text, as after Tab),
// "empty:EditPosition3" (select all, Delete, focus stays), "paste:EditPosition1:007".
void TestWindows::RunAction(const QString& action)
{
    // The parts are verb, object name and, for "type" and "paste", the text. As the colon
    // separates them, the text itself cannot contain one.
    const QStringList parts = action.split(u':');
    const QString& verb = parts[0];
    if (verb == "click") {
        QCheckBox* box = Box(parts[1]);
        QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
        return;
    }
    QLineEdit* field = Field(parts[1]);
    // The click gives the field the focus as a user would; selecting everything then makes what
    // follows replace the old value instead of adding to it. Without the selection, typing into
    // "999" would be refused for length.
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    QVERIFY(field->hasFocus());
    field->selectAll();
    if (verb == "type") {
        QTest::keyClicks(field, parts[2]);
    } else if (verb == "empty") {
        // The focus is left in the emptied field on purpose: the rule that turns an empty field
        // into 0 has not run yet when the next action starts.
        QTest::keyClick(field, Qt::Key_Delete);
    } else if (verb == "paste") {
        // Shift+Insert is used because the field lets it through unfiltered, whereas Ctrl+V does
        // nothing there. That is how a row can put in the five digits of 65536, which typing would
        // stop at three.
        QGuiApplication::clipboard()->setText(parts[2]);
        QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
    }
}

void TestWindows::startsAtItsDesignDefaults()
{
    QCOMPARE(form1_->windowTitle(), "Dorvak Backup Generator");
    VerifyPlacedFromDesign(*form1_, QPoint(507, 192));
    // The designed size of the main window is that of the area below its menu bar, hence the
    // central widget; the other two windows are measured whole.
    QCOMPARE(form1_->centralWidget()->size(), QSize(377, 199));
    QCOMPARE(form2_->size(), QSize(288, 146));
    QCOMPARE(form3_->size(), QSize(362, 286));
    QVERIFY(!form2_->isVisible());
    QVERIFY(!form3_->isVisible());

    QVERIFY(!Box("CheckBox1")->isChecked());
    QVERIFY(Box("CheckBox2")->isChecked());
    QVERIFY(Box("CheckBox3")->isChecked());
    QVERIFY(!Box("CheckBox4")->isChecked());
    for (const char* option : {"CheckBox5", "CheckBox6", "CheckBox7"})
        QVERIFY(!Box(option)->isChecked());
    for (const char* name : {"EditPosition1", "EditPosition2", "EditPosition3"})
        QCOMPARE(Field(name)->text(), "999");
    // Compares everything the window would generate in one go, including choices that the checks
    // above do not look at.
    QCOMPARE(form1_->ReadSettings(), WindowDefaults());

    // The first control of the tab order has the focus, its text selected.
    QCOMPARE(QApplication::focusWidget(), Field("EditPosition3"));
    QCOMPARE(Field("EditPosition3")->selectedText(), "999");

    // A label without text is a picture. Its size is compared in logical pixels, so the check
    // holds at any screen scale.
    for (const QLabel* label : form1_->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) {
            QVERIFY2(!label->pixmap().isNull(), qPrintable(label->objectName()));
            QCOMPARE(label->pixmap().deviceIndependentSize().toSize(), label->size());
        }
    }
    // The hidden windows read their pictures only when first shown.
    for (QWidget* window : std::initializer_list<QWidget*>{form2_, form3_})
        for (const TImage* image : window->findChildren<TImage*>())
            QVERIFY2(image->pixmap().isNull(), qPrintable(image->objectName()));

    // The icon at every size a desktop asks for, each its own rendering.
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    QList<QSize> iconSizes;
    for (const int side : IconSizes)
        iconSizes << QSize(side, side);
    // Compared as a list, so order matters as well as content: the icon has to offer exactly the
    // sizes in IconSizes, in that order.
    QCOMPARE(icon.availableSizes(), iconSizes);
    for (const QSize size : iconSizes) {
        // Both sides are brought to one pixel format, because QImage treats images of different
        // formats as unequal even when they look the same. The ratio of 1.0 in the request keeps
        // the screen's own scale from asking for a larger rendering.
        const QImage expected = QImage(QString(":/icon/MAINICON-%1.png").arg(size.width()))
                                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(
            icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            expected);
    }
    QCOMPARE(icon.pixmap(QSize(20, 20), 1.0).size(), QSize(20, 20)); // made from the 24
}

void TestWindows::tabOrderFollowsTheDesign()
{
    // The list ends with EditPosition3 because that field has the focus at the start: eleven
    // presses make one full round and come back to it.
    const QStringList expected = {"Button1",   "EditPosition1", "EditPosition2", "CheckBox1",
                                  "CheckBox2", "CheckBox3",     "CheckBox4",     "CheckBox5",
                                  "CheckBox6", "CheckBox7",     "EditPosition3"};
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        // The focus widget is asked for again at every press, as each Tab has to go to the control
        // that the last one reached.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, expected);
    // From EditPosition3, one step back must give CheckBox7, the entry before it in the list.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget()->objectName(), "CheckBox7");
}

void TestWindows::pairsKeepOneChoice_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("partner");
    QTest::addColumn<bool>("bySpaceBar");

    // "Checked" and "unchecked" in the row names tell the state of the clicked box at the start.
    // Rows that begin with a checked box matter most: clicking it must switch its partner on, not
    // leave the pair without a choice.
    QTest::newRow("Dorvak, checked, by mouse") << "CheckBox2"
                                               << "CheckBox1" << false;
    QTest::newRow("Quivra, unchecked, by mouse") << "CheckBox1"
                                                 << "CheckBox2" << false;
    QTest::newRow("English, checked, by mouse") << "CheckBox3"
                                                << "CheckBox4" << false;
    QTest::newRow("Spanish, unchecked, by mouse") << "CheckBox4"
                                                  << "CheckBox3" << false;
    QTest::newRow("Dorvak, checked, by space bar") << "CheckBox2"
                                                   << "CheckBox1" << true;
    QTest::newRow("Spanish, unchecked, by space bar") << "CheckBox4"
                                                      << "CheckBox3" << true;
}

void TestWindows::pairsKeepOneChoice()
{
    QFETCH(QString, box);
    QFETCH(QString, partner);
    QFETCH(bool, bySpaceBar);

    QCheckBox* clicked = Box(box);
    QCheckBox* other = Box(partner);
    // The starting state is read from the window, and the next line requires the partner to be its
    // opposite. For CheckBox2, checked at the start, the first click has to leave it off and
    // CheckBox1 on, and the second has to bring both back.
    const bool before = clicked->isChecked();
    QCOMPARE(other->isChecked(), !before);
    for (int click = 1; click <= 2; ++click) {
        if (bySpaceBar) {
            // The space bar works on the control that has the focus, so the focus is given before
            // each press.
            clicked->setFocus(Qt::TabFocusReason);
            QTest::keyClick(clicked, Qt::Key_Space);
        } else {
            QTest::mouseClick(clicked, Qt::LeftButton, {}, clicked->rect().center());
        }
        const bool expected = click == 1 ? !before : before;
        QCOMPARE(clicked->isChecked(), expected);
        QCOMPARE(other->isChecked(), !expected);
    }
}

void TestWindows::counterFieldsFilterTypedKeys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionLength"); // 0: the caret alone, at selectionStart
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expected");

    QTest::newRow("digit refused at three characters") << "999" << 3 << 0 << ""
                                                       << "5"
                                                       << "999";
    // A three-digit field still takes a digit when one is selected, since the length is what
    // remains after the replacement: "999" with its middle digit selected becomes "959".
    QTest::newRow("digit replaces one selected character") << "999" << 1 << 1 << ""
                                                           << "5"
                                                           << "959";
    QTest::newRow("digit replaces the whole selection") << "999" << 0 << 3 << ""
                                                        << "5"
                                                        << "5";
    QTest::newRow("digits accepted up to three") << "" << 0 << 0 << ""
                                                 << "1 2 3 4"
                                                 << "123";
    QTest::newRow("digit at the caret") << "99" << 0 << 0 << ""
                                        << "1"
                                        << "199";
    QTest::newRow("letters, signs and spaces refused") << "12" << 2 << 0 << ""
                                                       << "A - Space + ."
                                                       << "12";
    // A refused key must not have deleted the selection first; the old value stays whole.
    QTest::newRow("letter refused over a selection") << "999" << 0 << 3 << ""
                                                     << "A"
                                                     << "999";
    QTest::newRow("Backspace does nothing") << "12" << 2 << 0 << ""
                                            << "Backspace"
                                            << "12";
    QTest::newRow("Backspace leaves a selection") << "999" << 0 << 3 << ""
                                                  << "Backspace"
                                                  << "999";
    QTest::newRow("Enter and Escape do nothing") << "12" << 2 << 0 << ""
                                                 << "Return Esc"
                                                 << "12";
    // The 5 afterwards is what shows the result. Had Ctrl+A selected the text, the 5 would have
    // replaced it all and left "5"; with the caret still at the end the outcome is "125".
    QTest::newRow("Ctrl+A selects nothing") << "12" << 2 << 0 << ""
                                            << "Ctrl+A 5"
                                            << "125";
    QTest::newRow("Ctrl+V pastes nothing") << "12" << 2 << 0 << "7"
                                           << "Ctrl+V"
                                           << "12";
    QTest::newRow("Ctrl+X cuts nothing") << "999" << 0 << 3 << ""
                                         << "Ctrl+X"
                                         << "999";
    // The 5 is accepted first, turning "99" into "995", so there is a change that undo could take
    // back; the field must keep "995".
    QTest::newRow("Ctrl+Z undoes nothing") << "99" << 2 << 0 << ""
                                           << "5 Ctrl+Z"
                                           << "995";
    QTest::newRow("Delete erases after the caret") << "999" << 0 << 0 << ""
                                                   << "Del"
                                                   << "99";
    QTest::newRow("Delete with its X11 text erases") << "999" << 0 << 0 << ""
                                                     << "X11Delete"
                                                     << "99";
    QTest::newRow("Delete, then a digit fits") << "999" << 0 << 0 << ""
                                               << "X11Delete 7"
                                               << "799";
    // The caret moves from after the second digit to between the two, so the 1 goes in the middle:
    // "919".
    QTest::newRow("arrows still move the caret") << "99" << 2 << 0 << ""
                                                 << "Left 1"
                                                 << "919";
    // Neither the digit filter nor the limit of three characters applies to this paste: "12" grows
    // to the five characters "12abc". Other tests use this to bring in values that cannot be
    // typed.
    QTest::newRow("Shift+Insert pastes unfiltered") << "12" << 2 << 0 << "abc"
                                                    << "Shift+Ins"
                                                    << "12abc";
    // The letters drop out of "a5x6" and the digits 5 and 6 follow the 1 already there, which
    // fills the field at three characters.
    QTest::newRow("input method text is filtered too") << "1" << 1 << 0 << ""
                                                       << "IM:a5x6"
                                                       << "156";
    QTest::newRow("Shift+Delete cuts") << "999" << 0 << 3 << ""
                                       << "Shift+Del"
                                       << "";
}

void TestWindows::counterFieldsFilterTypedKeys()
{
    QFETCH(QString, text);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionLength);
    QFETCH(QString, clipboard);
    QFETCH(QString, keys);
    QFETCH(QString, expected);

    for (const char* name : {"EditPosition1", "EditPosition2", "EditPosition3"}) {
        QLineEdit* field = Field(name);
        // Focus is given with the mouse reason because arriving by Tab makes a line edit select
        // all its text, which would upset the caret or selection that the row asks for.
        field->setFocus(Qt::MouseFocusReason);
        QVERIFY(field->hasFocus());
        // Set by the program, the text is not filtered as keys are, so a row can start from any
        // value. It also clears the previous selection, which is why the caret or selection is set
        // after it.
        field->setText(text);
        if (selectionLength > 0)
            field->setSelection(selectionStart, selectionLength);
        else
            field->setCursorPosition(selectionStart);
        // Set again for each field, even when empty: a row that cuts text puts it on the
        // clipboard, and the next field must not find it there.
        QGuiApplication::clipboard()->setText(clipboard);
        PressKeys(field, keys);
        QCOMPARE(field->text(), expected);
    }
}

void TestWindows::leavingAFieldShowsZeroBelowOne_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("leaveBy");
    QTest::addColumn<QString>("expected");

    QTest::newRow("emptied, Tab") << "EditPosition3"
                                  << ""
                                  << "Tab"
                                  << "0";
    QTest::newRow("000, Tab") << "EditPosition1"
                              << "000"
                              << "Tab"
                              << "0";
    // Shows that the rule judges the number but does not rewrite the text: 007 is worth 7, which
    // is not below one, so its zeros stay.
    QTest::newRow("007, Backtab") << "EditPosition2"
                                  << "007"
                                  << "Backtab"
                                  << "007";
    QTest::newRow("pasted abc, mouse") << "EditPosition3"
                                       << "abc"
                                       << "mouse"
                                       << "0";
    QTest::newRow("pasted -5, Tab") << "EditPosition1"
                                    << "-5"
                                    << "Tab"
                                    << "0";
    // The whole value is judged, not what would fit in 16 bits: the low 16 bits of 65536 are 0,
    // yet the field must not change to "0".
    QTest::newRow("pasted 65536, Tab") << "EditPosition2"
                                       << "65536"
                                       << "Tab"
                                       << "65536";
    // A dollar sign marks a hexadecimal number here, so "$10" counts as 16 and stays as written.
    QTest::newRow("hexadecimal worth 16 stays") << "EditPosition3"
                                                << "$10"
                                                << "mouse"
                                                << "$10";
    QTest::newRow("1 stays") << "EditPosition1"
                             << "1"
                             << "Tab"
                             << "1";
}

void TestWindows::leavingAFieldShowsZeroBelowOne()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, leaveBy);
    QFETCH(QString, expected);

    QLineEdit* edit = Field(field);
    edit->setFocus(Qt::MouseFocusReason);
    // Puts in text that typing would refuse, such as "abc" or "-5", in place of a paste; only the
    // way of leaving the field is then done as a user does it.
    edit->setText(text);
    if (leaveBy == "Tab") {
        QTest::keyClick(edit, Qt::Key_Tab);
    } else if (leaveBy == "Backtab") {
        QTest::keyClick(edit, Qt::Key_Backtab, Qt::ShiftModifier);
    } else {
        // A check box that belongs to no pair and touches no counter field, so a change in a field
        // can only come from its loss of focus.
        QCheckBox* option = Box("CheckBox5");
        QTest::mouseClick(option, Qt::LeftButton, {}, option->rect().center());
    }
    QVERIFY(!edit->hasFocus());
    QCOMPARE(edit->text(), expected);
    // Each field's rule works on that field alone.
    for (const char* other : {"EditPosition1", "EditPosition2", "EditPosition3"})
        if (other != field)
            QCOMPARE(Field(other)->text(), "999");
}

void TestWindows::leaveRuleWaitsForAnotherControl_data()
{
    QTest::addColumn<QString>("away");
    QTest::newRow("a context menu opens") << "popup";
    QTest::newRow("another window is activated") << "window";
    QTest::newRow("the menu bar takes the keyboard") << "menubar";
}

void TestWindows::leaveRuleWaitsForAnotherControl()
{
    QFETCH(QString, away);

    QLineEdit* edit = Field("EditPosition3");
    // The field is the one focused at the start. It is emptied before the spy exists, and an empty
    // text is what the rule would turn into "0" if it ran too early.
    QVERIFY(edit->hasFocus());
    edit->clear();
    FocusOutSpy spy(edit);
    if (away == "popup") {
        // Opened with popup(), which returns at once; exec() would hold the test until somebody
        // closed the menu.
        QMenu menu;
        menu.addAction("Paste");
        menu.popup(edit->mapToGlobal(QPoint(2, 2)));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        // Proves that the focus really left the field. Without a counted loss, the unchanged text
        // on the next line would say nothing about the rule.
        QCOMPARE(spy.count, 1);
        QCOMPARE(edit->text(), "");
        menu.close();
    } else if (away == "window") {
        form2_->show();
        form2_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form2_));
        QCOMPARE(spy.count, 1);
        QCOMPARE(edit->text(), "");
        // The main window is made active again, which gives the focus back to the field that had
        // it, as when a user returns to the program.
        form1_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form1_));
    } else {
        Child<QMenuBar>(form1_, "MainMenu1")->setFocus(Qt::MenuBarFocusReason);
        QCOMPARE(spy.count, 1);
        QCOMPARE(edit->text(), "");
        edit->setFocus(Qt::MenuBarFocusReason);
    }
    // Waits, because the focus may come back only after further events. The text must still be
    // empty then: coming back is no reason to apply the rule either.
    QTRY_VERIFY(edit->hasFocus());
    QCOMPARE(edit->text(), "");
    // Moving on to another control afterwards still applies the rule.
    QTest::keyClick(edit, Qt::Key_Tab);
    // The rule was put off, not lost: an ordinary move to the next control now turns the empty
    // text into "0".
    QCOMPARE(edit->text(), "0");
}

void TestWindows::generateWritesTheChoices_data()
{
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<TBackupSettings>("expected");
    QTest::addColumn<QString>("coinsShown");

    QTest::newRow("defaults right after start") << QStringList{} << WindowDefaults() << "999";

    TBackupSettings quivra = WindowDefaults();
    quivra.Warrior = wQuivra;
    // Clicking the checked one of a pair turns it off and its partner on, so a click on Dorvak
    // alone gives Quivra.
    QTest::newRow("Dorvak clicked while checked selects Quivra")
        << QStringList{"click:CheckBox2"} << quivra << "999";

    // Both clicks hit a box that is checked at that moment: the first changes English to Spanish,
    // the second changes it back, so the result equals the defaults.
    QTest::newRow("English, then Spanish, restores English")
        << QStringList{"click:CheckBox3", "click:CheckBox4"} << WindowDefaults() << "999";

    TBackupSettings achievements = WindowDefaults();
    achievements.AllAchievements = true;
    QTest::newRow("All achievements alone")
        << QStringList{"click:CheckBox6"} << achievements << "999";

    QTest::newRow("every choice changed")
        << QStringList{"click:CheckBox1",      "click:CheckBox4",      "type:EditPosition1:1",
                       "type:EditPosition2:2", "type:EditPosition3:3", "click:CheckBox5",
                       "click:CheckBox6",      "click:CheckBox7"}
        << EveryChoiceChanged() << "3";

    // The field still has the focus when Generate is clicked. The click moves the focus to the
    // button, so both the file and the field must have 0 coins.
    TBackupSettings emptied = WindowDefaults();
    emptied.CoinCount = 0;
    QTest::newRow("field emptied and still focused, Generate by mouse")
        << QStringList{"empty:EditPosition3"} << emptied << "0";

    // 65536 is the first number too large for 16 bits, and its low 16 bits are all 0. It can only
    // be pasted, as typing stops at three digits. The field goes on showing 65536, which separates
    // what is displayed from what is written.
    TBackupSettings large = WindowDefaults();
    large.CoinCount = 65536;
    QTest::newRow("pasted 65536 kept as its low 16 bits")
        << QStringList{"paste:EditPosition3:65536"} << large << "65536";

    TBackupSettings leadingZeros = WindowDefaults();
    leadingZeros.AmmoCount1 = 7;
    QTest::newRow("007 generated as 7")
        << QStringList{"paste:EditPosition1:007"} << leadingZeros << "999";
}

void TestWindows::generateWritesTheChoices()
{
    QFETCH(QStringList, actions);
    QFETCH(TBackupSettings, expected);
    QFETCH(QString, coinsShown);

    for (const QString& action : actions)
        RunAction(action);
    QPushButton* generate = Child<QPushButton>(form1_, "Button1");
    // The click comes back only after the box has been answered, so by the time the checks below
    // run the file has been written and closed.
    const std::optional<MessageSeen> seen = AnswerMessage(
        [&] { QTest::mouseClick(generate, Qt::LeftButton, {}, generate->rect().center()); });

    QVERIFY(seen);
    QCOMPARE(seen->text, "File successfully generated");
    // Checked two ways: the title is the name the application carries, and that name is the one
    // ApplicationTitle derives from the path of the running program.
    QCOMPARE(seen->title, QCoreApplication::applicationName());
    QCOMPARE(seen->title, ApplicationTitle(QCoreApplication::applicationFilePath()));
    QCOMPARE(seen->icon, QMessageBox::NoIcon);
    QCOMPARE(seen->buttons, QStringList{"OK"});
#ifdef Q_OS_WIN
    // Centred on the screen, not on the window, as the platform centres it: Windows places the
    // box before its final size, a few pixels off.
    const QPoint offset = seen->centre - form1_->screen()->geometry().center();
    // The tolerance grows with the box: one 400 wide and 150 high may lie up to 50 pixels off
    // sideways and 50 up or down.
    QVERIFY2(std::abs(offset.x()) <= seen->size.width() / 8 &&
                 std::abs(offset.y()) <= seen->size.height() / 3,
             qPrintable(QString("off centre by %1, %2").arg(offset.x()).arg(offset.y())));
#else
    // Centred to the pixel, or to the half pixel on a screen of odd logical size.
    QVERIFY((seen->centre - form1_->screen()->geometry().center()).manhattanLength() <= 1);
#endif

    // A relative name, so it is looked for in the temporary folder that init() made current. That
    // folder started empty, so the file can only come from this click.
    QFile file("DATA.BIN");
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The expected bytes come from the program's own BuildBackupImage. What is tested here is that
    // the choices in the window reach the file, not that the image itself is laid out correctly.
    QCOMPARE(file.readAll(), Bytes(BuildBackupImage(expected)));
    // The window keeps every choice for the next generation.
    QCOMPARE(Field("EditPosition3")->text(), coinsShown);
    QCOMPARE(form1_->ReadSettings().Warrior, expected.Warrior);
    QCOMPARE(form1_->ReadSettings().Language, expected.Language);
    QCOMPARE(form1_->ReadSettings().AllItems, expected.AllItems);
}

void TestWindows::generateReportsAFailure()
{
    // A folder of that name makes creating the file fail on every platform, whatever rights the
    // user running the tests has.
    QVERIFY(QDir().mkdir("DATA.BIN"));
    QPushButton* generate = Child<QPushButton>(form1_, "Button1");
    const auto click = [&] {
        QTest::mouseClick(generate, Qt::LeftButton, {}, generate->rect().center());
    };
    std::optional<MessageSeen> seen = AnswerMessage(click);
    QVERIFY(seen);
    // The system's words for a folder in the way, without the final dot.
#ifdef Q_OS_WIN
    QString reason = qt_error_string(5); // ERROR_ACCESS_DENIED
#else
    QString reason = qt_error_string(EISDIR);
#endif
    // Handles a message that ends in a dot and a space, in either order: "Access is denied. "
    // becomes "Access is denied". A message without them stays as it is.
    while (reason.endsWith(u'.') || reason.endsWith(u' '))
        reason.chop(1);
    // Both values go in by a single call to arg(), so a "%2" that happened to be in the folder's
    // path would not be taken for a place to fill.
    QCOMPARE(seen->text,
             QString::fromUtf8("Error generating : Impossible de créer le fichier "
                               "\"%1\". %2")
                 .arg(QDir::toNativeSeparators(QDir::currentPath() + "/DATA.BIN"), reason));

    // The window stays usable: once the obstacle is gone, the next generation works.
    QVERIFY(QDir().rmdir("DATA.BIN"));
    seen = AnswerMessage(click);
    QVERIFY(seen);
    QCOMPARE(seen->text, "File successfully generated");
}

void TestWindows::messageBoxShowsItsWholeText_data()
{
    QTest::addColumn<QString>("text");
    const auto creationFailure = [](const QString& folder) {
        // Puts the text together from the program's own constants and functions, so the row
        // follows any change in wording. The path goes through UTF-8 in a std::string and comes
        // back as a QString.
        return QString::fromUtf8(GenerationErrorPrefix) +
               QString::fromStdString(CreationErrorText(
                   QDir::toNativeSeparators(folder + "/DATA.BIN").toStdString(), FileInUseText));
    };
    QTest::newRow("success") << QString(GenerationSuccessText);
    QTest::newRow("creation failure in a deep folder")
        << creationFailure(QDir::rootPath() + "Users/Somebody/Documents/Retro/MSX/Dorvak/"
                                              "Backups/Saved-Games-From-The-Second-Run/Latest");
    // One folder name wider than the box may be, whose text can only break inside the name.
    QTest::newRow("creation failure in a folder of 120 letters")
        << creationFailure(QDir::rootPath() + "Games/" + QString(120, u'd'));
}

void TestWindows::messageBoxShowsItsWholeText()
{
    QFETCH(QString, text);
    // Calls the box directly with the row's text; no file has to fail, and the long folders need
    // not exist.
    const std::optional<MessageSeen> seen = AnswerMessage([&] { ShowMessage(text); });
    QVERIFY(seen);
    QCOMPARE(seen->text, text);
    // The text returned by TextCut is empty when all fits; otherwise it serves as the failure
    // message, with the sizes needed and shown.
    QVERIFY2(seen->cut.isEmpty(), qPrintable(seen->cut));
    // Growing to fit its text must not make the box leave the available area, so both are checked
    // for the same box.
    const QRect screen = form1_->screen()->availableGeometry();
    QVERIFY2(screen.contains(seen->frame), qPrintable(QString("%1,%2 %3x%4")
                                                          .arg(seen->frame.x())
                                                          .arg(seen->frame.y())
                                                          .arg(seen->frame.width())
                                                          .arg(seen->frame.height())));
#ifdef Q_OS_WIN
    // The system's message font, as native programs' boxes use it, and the very face it names:
    // no fallback drawn in its place.
    const QString messageFace = SystemMessageFace();
    // QFontInfo tells which font is really drawn, not which was asked for. A missing face would
    // show up here as the family that took its place.
    QCOMPARE(QFontInfo(seen->font).family(), messageFace);
    QVERIFY(QFontDatabase::isSmoothlyScalable(messageFace));
#else
    QCOMPARE(QFontInfo(seen->font).family(), "Liberation Sans");
#endif
}

void TestWindows::keyboardRunsGenerateOnTheButtonOnly_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("generates");

    QTest::newRow("space on Generate") << "Button1" << int(Qt::Key_Space) << true;
    QTest::newRow("Enter on Generate") << "Button1" << int(Qt::Key_Return) << true;
    QTest::newRow("Enter in a field: no default button")
        << "EditPosition3" << int(Qt::Key_Return) << false;
    QTest::newRow("Enter on a check box") << "CheckBox5" << int(Qt::Key_Return) << false;
}

void TestWindows::keyboardRunsGenerateOnTheButtonOnly()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, generates);

    // Looked up as a plain QWidget because the rows name controls of different kinds: a button, a
    // field and a check box.
    QWidget* control = Child<QWidget>(form1_, focus);
    control->setFocus(Qt::TabFocusReason);
    QVERIFY(control->hasFocus());
    const std::optional<MessageSeen> seen =
        AnswerMessage([&] { QTest::keyClick(control, Qt::Key(key)); });
    // An answer is expected exactly in the rows that generate. The check for the file is needed
    // besides: it would catch a generation that wrote DATA.BIN without showing a box.
    QCOMPARE(seen.has_value(), generates);
    QCOMPARE(QFile::exists("DATA.BIN"), generates);
}

void TestWindows::menusOpenOneWindowEach_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QPoint>("designedPosition");

    QTest::newRow("How to") << "How to"
                            << "How to backup and write" << QPoint(148, 241);
    QTest::newRow("About") << "About"
                           << "About" << QPoint(882, 243);
}

void TestWindows::menusOpenOneWindowEach()
{
    QFETCH(QString, caption);
    QFETCH(QString, title);
    QFETCH(QPoint, designedPosition);

    // The casts give both branches of each choice one common type, since the two windows belong to
    // different classes.
    QWidget* window = title == "About" ? static_cast<QWidget*>(form2_) : form3_;
    QWidget* otherWindow = window == form2_ ? static_cast<QWidget*>(form3_) : form2_;
    const auto visibleWithTitle = [&] {
        int count = 0;
        // Counts across all top-level windows, not just the known ones, so a second window made
        // for the same menu item would be found.
        for (const QWidget* topLevel : QApplication::topLevelWidgets())
            count += topLevel->isVisible() && topLevel->windowTitle() == title;
        return count;
    };

    ClickMenu(caption);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(window->windowTitle(), title);
    VerifyPlacedFromDesign(*window, designedPosition);
    QVERIFY(!otherWindow->isVisible());

    // Choosing it again while it is open brings the one window to the front.
    form1_->activateWindow();
    // The main window has to be in front first. Otherwise the information window would still be
    // active from the first choice, and the second one would prove nothing.
    QVERIFY(QTest::qWaitForWindowActive(form1_));
    ClickMenu(caption);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(visibleWithTitle(), 1);

    // The main window keeps working while it is open.
    QPushButton* generate = Child<QPushButton>(form1_, "Button1");
    // A modal information window would block this click, no box would come up and the result would
    // be empty.
    const std::optional<MessageSeen> seen = AnswerMessage(
        [&] { QTest::mouseClick(generate, Qt::LeftButton, {}, generate->rect().center()); });
    QVERIFY(seen);
    QCOMPARE(seen->text, "File successfully generated");

    // Closed, it is only hidden, and comes back where the user left it.
    window->move(300, 310);
    // The window was just moved to a place that is neither of the designed ones, so a window put
    // back at its designed position on reopening would be noticed below.
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QVERIFY(form1_->isVisible());
    ClickMenu(caption);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->pos(), QPoint(300, 310));
    QCOMPARE(visibleWithTitle(), 1);
}

void TestWindows::captionsAreWhole()
{
    // Showing the two hidden windows has their layouts settled, so the sizes measured are those
    // that a user sees.
    form2_->show();
    form3_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form3_));
    for (QWidget* window : std::initializer_list<QWidget*>{form1_, form2_, form3_}) {
        for (QWidget* control : window->findChildren<QWidget*>()) {
            // The search returns descendants at every depth. Controls that would not be seen even
            // with the window shown are left out, as their geometry need not be meaningful.
            if (!control->isVisibleTo(window) || control->parentWidget() == nullptr)
                continue;
            const QString name = window->objectName() + "." + control->objectName();
            // Nothing hangs over the edge of its parent.
            QVERIFY2(control->parentWidget()->rect().contains(control->geometry()),
                     qPrintable(name));
            const QFontMetrics metrics(control->font());
            if (auto* box = qobject_cast<QCheckBox*>(control)) {
                QStyleOptionButton option;
                option.initFrom(box);
                option.text = box->text();
                // The style is asked for the room beside the indicator, since the caption has that
                // much and not the whole width of the box.
                const QRect contents =
                    box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
                QVERIFY2(metrics.horizontalAdvance(box->text()) <= contents.width(),
                         qPrintable(name));
                QVERIFY2(metrics.height() <= box->height(), qPrintable(name));
            } else if (auto* label = qobject_cast<QLabel*>(control);
                       label && !label->text().isEmpty()) {
                // Measured as one line, so a caption that would fit only by wrapping fails here.
                // Pictures have no text and are passed over.
                QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->contentsRect().width(),
                         qPrintable(name));
            } else if (auto* button = qobject_cast<QPushButton*>(control)) {
                // Two limits: the button may be up to 10 pixels narrower than its style would
                // like, but the caption must leave more than 8 pixels of the width free. A button
                // 75 wide passes with a hint of up to 85 and a caption of at most 66.
                QVERIFY2(button->sizeHint().width() <= button->width() + 10 &&
                             metrics.horizontalAdvance(button->text()) < button->width() - 8,
                         qPrintable(name));
            } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
                QVERIFY2(metrics.horizontalAdvance(group->title()) < group->width() - 8,
                         qPrintable(name));
            } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
                // Three digits, the most a counter is typed with, show whole: the text starts
                // as far from the left edge as it may end from the right one.
                field->setCursorPosition(0);
                // With the caret at the start, its left edge is the distance from the field's edge
                // to the text. The same distance is kept free on the right: a field 33 wide with
                // its text starting at 4 leaves 25 for the three digits.
                const int left = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
                QVERIFY2(left + metrics.horizontalAdvance("888") <= field->width() - left,
                         qPrintable(name));
            }
        }
    }
}

void TestWindows::windowsKeepAtLeastTheirDesignedSize()
{
    form2_->show();
    form3_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form3_));
    const struct
    {
        // For the main window the size at the start is the reference, because the height of its
        // menu bar depends on font and style. That this start size is the designed one is checked
        // by the central widget below.
        QWidget* window;
        QSize designed; // below the frame, and for the main window with its menu bar
    } windows[] = {{form1_, form1_->size()}, {form2_, QSize(288, 146)}, {form3_, QSize(362, 286)}};
    QCOMPARE(form1_->centralWidget()->size(), QSize(377, 199));
    for (const auto& [window, designed] : windows) {
        QCOMPARE(window->size(), designed);
        // Asks for half the size, which the minimum has to refuse: a window of 288 x 146 asked to
        // be 144 x 73 stays at 288 x 146. The growth that follows shows that the size is only
        // bounded from below, not fixed.
        window->resize(designed / 2);
        QCOMPARE(window->size(), designed);
        window->resize(designed + QSize(40, 30)); // larger is allowed
        QCOMPARE(window->size(), designed + QSize(40, 30));
    }
}

void TestWindows::picturesAreSharpAtTheScreensScale()
{
    // The hidden windows read their pictures when first shown, so without this there would be
    // nothing in them to compare.
    form2_->show();
    form3_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form3_));
    int pictures = 0;
    for (QWidget* window : std::initializer_list<QWidget*>{form1_, form2_, form3_}) {
        for (const TImage* image : window->findChildren<TImage*>()) {
            const QString name = window->objectName() + "." + image->objectName();
            const qreal scale = image->devicePixelRatioF();
            const QPixmap pixmap = image->pixmap();
            // The designed size, drawn pixel for pixel on the screen.
            QCOMPARE(pixmap.deviceIndependentSize().toSize(), image->size());
            // The first check is in logical pixels, this one in device pixels: a picture of 32 x
            // 32 at scale 1.5 must have 48 x 48 of its own. One enlarged by the screen would pass
            // the first and fail here. Below, the name of the rendering is made by taking the four
            // characters of ".png" off the picture's name and putting the scale's suffix before
            // them.
            QCOMPARE(pixmap.size(), image->size() * scale);
            // At the scales that have renderings of their own, the rendering itself.
            for (const auto& [renderedScale, suffix] : PictureScales)
                if (renderedScale == scale)
                    QVERIFY2(
                        pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
                            QImage(image->picture().chopped(4) + suffix + ".png")
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied),
                        qPrintable(name));
            ++pictures;
        }
    }
    // Guards against a loop that finds too little: without the count, windows that had lost their
    // pictures would pass.
    QCOMPARE(pictures, 10);
    // Makes sure that the run took place at the intended scale; at another one the checks above
    // could pass without testing it.
    QCOMPARE(form1_->devicePixelRatioF(), ExpectedScale());
}

void TestWindows::picturesSitOnADarkWindow()
{
    // The scheme is the user's from the start, as a platform theme sets it.
    const QPalette previous = QApplication::palette();
    // Restores the palette even when a check returns early, so the later tests do not run dark.
    // Declared before the windows, it acts after they are gone.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(previous); });
    QApplication::setPalette(DarkPalette());
    // A second set of windows, made after the palette is dark; those from init() were built under
    // the old one.
    TProgramWindows windows;
    for (QWidget* window :
         std::initializer_list<QWidget*>{&windows.Form1, &windows.Form2, &windows.Form3})
        window->show();
    QVERIFY(QTest::qWaitForWindowExposed(&windows.Form3));

    // The pictures with no background of their own: each corner shows what lies behind it.
    const struct
    {
        QWidget* window;
        const char* image;
    } transparent[] = {{&windows.Form1, "Image1"},
                       {&windows.Form1, "Image2"},
                       {&windows.Form1, "Image3"},
                       {&windows.Form2, "Image2"},
                       {&windows.Form3, "Image1"}};
    for (const auto& [window, name] : transparent) {
        // The same area is drawn twice, once with the picture and once with it hidden. The second
        // drawing is the true background, whatever the style or a group box paints there, so no
        // colour has to be assumed.
        TImage* image = Child<TImage>(window, name);
        QWidget* parent = image->parentWidget();
        const QImage with = parent->grab(image->geometry()).toImage();
        image->hide();
        const QImage behind = parent->grab(image->geometry()).toImage();
        image->show();
        const QString what = window->objectName() + "." + name;
        // Makes sure that the test means something: on a light window a picture with a light
        // background could match at its corners. The dark palette's 0x2d is a grey of 45, well
        // below the limit of 80.
        QVERIFY2(qGray(behind.pixel(0, 0)) < 80, qPrintable(what + ": the window is not dark"));
        const int right = with.width() - 1;
        const int bottom = with.height() - 1;
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
            // Exact equality, because a fully transparent corner leaves the background untouched;
            // even a faint box around the picture would show.
            QVERIFY2(with.pixel(corner) == behind.pixel(corner),
                     qPrintable(QString("%1: corner %2,%3 is %4, the window behind it %5")
                                    .arg(what)
                                    .arg(corner.x())
                                    .arg(corner.y())
                                    .arg(QColor(with.pixel(corner)).name(),
                                         QColor(behind.pixel(corner)).name())));
        }
        // Without this, a picture that is not drawn at all would pass the test of its corners.
        QVERIFY2(with != behind, qPrintable(what + ": the picture is not drawn"));
    }
}

void TestWindows::menuBarTakesTheKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Alt") << int(Qt::Key_Alt);
    QTest::newRow("F10") << int(Qt::Key_F10);
}

void TestWindows::menuBarTakesTheKeyboard()
{
    QFETCH(int, key);

    QMenuBar* menuBar = Child<QMenuBar>(form1_, "MainMenu1");
    const QList<QAction*> items = menuBar->actions();
    QCOMPARE(items.size(), 2);
    for (const QAction* item : items)
        QVERIFY2(!item->text().contains(u'&'), qPrintable(item->text())); // no accelerators
    // Selected, an item looks otherwise than at rest, whatever the style draws it with.
    const auto look = [&](QAction* item) {
        return menuBar->grab(menuBar->actionGeometry(item)).toImage();
    };
    // Taken before any key is pressed. Each later look at an item is compared with its own picture
    // here, so no colour or frame of a particular style has to be known.
    const QImage atRest[] = {look(items[0]), look(items[1])};
    const auto highlighted = [&](QAction* item) {
        return look(item) != atRest[items.indexOf(item)];
    };
    // Shows that drawing the same item twice gives the same picture; otherwise every item would
    // count as highlighted.
    QVERIFY(!highlighted(items[0]));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    // Waits, as the bar need not have the focus by the time the key has been sent.
    QTRY_VERIFY(menuBar->hasFocus());
    QCOMPARE(menuBar->activeAction(), items[0]);
    QVERIFY(highlighted(items[0]));
    QVERIFY(!highlighted(items[1]));

    QTest::keyClick(menuBar, Qt::Key_Right);
    QCOMPARE(menuBar->activeAction(), items[1]);
    QVERIFY(highlighted(items[1]));
    QVERIFY(!highlighted(items[0]));
    QTest::keyClick(menuBar, Qt::Key_Left);
    QCOMPARE(menuBar->activeAction(), items[0]);
    // Goes to the second item again after the way back, so that Return chooses "About" and not the
    // first item.
    QTest::keyClick(menuBar, Qt::Key_Right);

    // Return chooses "About"; the focus goes back where it was.
    QTest::keyClick(menuBar, Qt::Key_Return);
    QVERIFY(QTest::qWaitForWindowExposed(form2_));
    form1_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form1_));
    // The field focused before the bar was used gets the focus back, even with another window
    // opened and left in between.
    QTRY_COMPARE(QApplication::focusWidget(), Field("EditPosition3"));

    // Escape leaves the menu bar without choosing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QTRY_VERIFY(menuBar->hasFocus());
    QTest::keyClick(menuBar, Qt::Key_Escape);
    QTRY_COMPARE(QApplication::focusWidget(), Field("EditPosition3"));
    // The how-to window belongs to the first item, the one selected when Escape was pressed; that
    // it is hidden shows that leaving did not choose it.
    QVERIFY(!form3_->isVisible());
}

void TestWindows::controlsUseTheDesignFont()
{
#ifdef Q_OS_WIN
    // The tests' wine prefix is like Windows: it has wine's own fonts, the bitmap "MS Sans Serif"
    // among them, and in place of Microsoft Sans Serif, which wine lacks, Liberation Sans under
    // that name (see wine-prefix). The windows draw with the scalable face, never the bitmap one.
    QVERIFY(QFontDatabase::hasFamily("MS Sans Serif"));
    QVERIFY(!QFontDatabase::isSmoothlyScalable("MS Sans Serif"));
    const QString expected = "Microsoft Sans Serif";
#else
    const QString expected = "Liberation Sans";
#endif
    QVERIFY(QFontDatabase::isSmoothlyScalable(expected));
    for (QWidget* window : std::initializer_list<QWidget*>{form1_, form2_, form3_}) {
        QCOMPARE(QFontInfo(window->font()).family(), expected);
        for (const QWidget* control : window->findChildren<QWidget*>()) {
            // Compares the font really drawn with the one expected. Looking at control->font()
            // alone would give the name asked for, even if another font stood in for it.
            const QFontInfo font(control->font());
            QVERIFY2(font.family() == expected,
                     qPrintable(control->objectName() + ": " + font.family()));
            // At the size asked for: a bitmap face would have drawn a size of its own.
            QVERIFY2(qAbs(font.pointSizeF() - control->font().pointSizeF()) < 0.5,
                     qPrintable(control->objectName() + ": " + QString::number(font.pointSizeF())));
        }
    }
#ifndef Q_OS_WIN
    QCOMPARE(QFontInfo(QApplication::font()).family(), expected); // the message box's
#endif
}

void TestWindows::baseStyleSuitsThePlatform()
{
    // Under the classic check-box metrics: on Windows the platform's own style, which the layout
    // was made for; elsewhere Fusion, whatever style the user named.
    const auto* style = qobject_cast<const QProxyStyle*>(form1_->style());
    // The cast gives null for a style that is no proxy, so this has to be checked before the base
    // style is used below.
    QVERIFY(style != nullptr && style->baseStyle() != nullptr);
#ifdef Q_OS_WIN
    // The newer style is expected wherever Qt offers it; where it is not among the keys, the plain
    // Windows style has to serve.
    QCOMPARE(style->baseStyle()->name(), QStyleFactory::keys().contains("windowsvista")
                                             ? QString("windowsvista")
                                             : QString("windows"));
#else
    QCOMPARE(style->baseStyle()->name(), "fusion");
#endif
    // Asked of the proxy, not of its base, so it is the proxy's own metric that the windows lay
    // out with: an indicator 13 pixels wide.
    QCOMPARE(style->pixelMetric(QStyle::PM_IndicatorWidth), 13);
}

void TestWindows::picturesAndFieldsHaveAccessibleNames()
{
    const struct
    {
        const char* field;
        const char* word;
    } counters[] = {
        {"EditPosition1", "arrow"}, {"EditPosition2", "lightning"}, {"EditPosition3", "coin"}};
    for (const auto& counter : counters) {
        // The interface belongs to Qt's accessibility cache and must not be deleted here.
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(Field(counter.field));
        QVERIFY(accessible);
        // Asks for one word, in either case, so the name may be reworded as long as it says what
        // is being counted. The field's object name is the failure message.
        QVERIFY2(accessible->text(QAccessible::Name).contains(counter.word, Qt::CaseInsensitive),
                 counter.field);
    }
    for (QWidget* window : std::initializer_list<QWidget*>{form1_, form2_, form3_})
        for (const QLabel* picture : window->findChildren<QLabel*>())
            if (picture->text().isEmpty())
                QVERIFY2(!picture->accessibleName().isEmpty(), qPrintable(picture->objectName()));
}

void TestWindows::counterValuesAreOneRunOfText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("three digits") << "999";
    QTest::newRow("one digit") << "5";
    QTest::newRow("leading zeros") << "007";
    QTest::newRow("empty") << "";
}

// A screen reader speaks a field's value run by run of its text attributes: a run that stops
// short of the end drops characters from what it says.
void TestWindows::counterValuesAreOneRunOfText()
{
    QFETCH(QString, text);

    QLineEdit* field = Field("EditPosition3");
    field->setText(text);
    field->selectAll(); // as on arriving by Tab
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    // Tests the pointers from left to right, since the lines below use them without asking again.
    QVERIFY(accessible && accessible->textInterface() && accessible->editableTextInterface());
    QAccessibleTextInterface* textInterface = accessible->textInterface();
    const int length = int(text.size());
    QCOMPARE(textInterface->characterCount(), length);
    QCOMPARE(textInterface->text(0, length), text);
    QCOMPARE(accessible->text(QAccessible::Value), text);
    QVERIFY(accessible->state().editable && !accessible->state().readOnly);
    // Every position has to report the same run, from 0 to the full length. The empty field is
    // asked once too, at offset 0, and must answer 0 and 0. Start and end begin at -1, so an
    // answer that leaves them alone fails.
    for (int offset = 0; offset < std::max(length, 1); ++offset) {
        int start = -1, end = -1;
        textInterface->attributes(offset, &start, &end);
        QCOMPARE(start, 0);
        QCOMPARE(end, length);
    }

    // The selection that makes it "selected", and where each character lies on the screen.
    QCOMPARE(textInterface->selectionCount(), length > 0 ? 1 : 0);
    int selectionStart = -1, selectionEnd = -1;
    textInterface->selection(0, &selectionStart, &selectionEnd);
    QCOMPARE(selectionEnd - selectionStart, length);
    const QRect fieldOnScreen(field->mapToGlobal(QPoint(0, 0)), field->size());
    int previousRight = fieldOnScreen.left();
    for (int offset = 0; offset < length; ++offset) {
        const QRect character = textInterface->characterRect(offset);
        QVERIFY2(fieldOnScreen.contains(character), qPrintable(QString::number(offset)));
        // The characters have to go from left to right; one pixel of overlap is allowed for
        // rounding.
        QVERIFY(character.left() >= previousRight - 1);
        previousRight = character.right();
        const int found = textInterface->offsetAtPoint(character.center());
        // The middle of a character is about as near to the caret place before it as to the one
        // after, so either offset is accepted: for the second digit, 1 or 2.
        QVERIFY2(found == offset || found == offset + 1, qPrintable(QString::number(found)));
    }
}

// Orca names no role for an item of a menu bar: the item's description says it.
void TestWindows::menuBarItemsSayWhatTheyAre()
{
    QMenuBar* menuBar = Child<QMenuBar>(form1_, "MainMenu1");
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(menuBar);
    QVERIFY(bar);
    QCOMPARE(bar->childCount(), 2);
    const QList<QAction*> items = menuBar->actions();
    const auto item = [&](int index) {
        // Asked anew at each use, so the state read is the current one after every key.
        return QAccessible::queryAccessibleInterface(items[index]);
    };
    for (int index = 0; index < 2; ++index) {
        QAccessibleInterface* accessible = item(index);
        QVERIFY(accessible);
        // The bar's child and the action's own interface must be the same object, with the bar as
        // its parent. A tool that walks down from the bar then finds the description that is
        // tested here.
        QCOMPARE(bar->child(index), accessible); // what the bridge walks to
        QCOMPARE(accessible->parent(), bar);
        QCOMPARE(accessible->role(), QAccessible::MenuItem);
        QCOMPARE(accessible->text(QAccessible::Name), items[index]->text());
        const QString description = accessible->text(QAccessible::Description);
        // The position is counted from one, as a person would say it: index 0 has to read "1 of
        // 2".
        QVERIFY2(description.contains("menu item") && description.contains("menu bar") &&
                     description.contains(QString("%1 of 2").arg(index + 1)),
                 qPrintable(description));
        // Screen readers work in screen coordinates, so the item's place in the bar is moved by
        // the bar's own position on the screen.
        QCOMPARE(
            accessible->rect(),
            menuBar->actionGeometry(items[index]).translated(menuBar->mapToGlobal(QPoint(0, 0))));
    }

    // The focus follows the keyboard along the bar.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
    QTRY_VERIFY(menuBar->hasFocus());
    QVERIFY(item(0)->state().focused && !item(1)->state().focused);
    QTest::keyClick(menuBar, Qt::Key_Right);
    QVERIFY(!item(0)->state().focused && item(1)->state().focused);
    // Leaves the bar before the next step, so that the item opens its window by the action alone
    // and not with the help of a selected menu.
    QTest::keyClick(menuBar, Qt::Key_Escape);

    // Pressed through the accessibility bus, as the Wayland test does, an item opens its window.
    QAccessibleActionInterface* press = item(0)->actionInterface();
    QVERIFY(press);
    QCOMPARE(press->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    press->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(QTest::qWaitForWindowExposed(form3_));
}

void TestWindows::pairsSayTheyBelongTogether()
{
    const struct
    {
        const char* box;
        // Each pair is listed both ways round, because each of its two boxes has to describe the
        // pair by itself: the reader hears only the one that has the focus.
        const char* partner;
    } pairs[] = {{"CheckBox1", "CheckBox2"},
                 {"CheckBox2", "CheckBox1"},
                 {"CheckBox3", "CheckBox4"},
                 {"CheckBox4", "CheckBox3"}};
    for (const auto& [box, partner] : pairs) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(Box(box));
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::CheckBox); // check boxes still
        const QString description = accessible->text(QAccessible::Description);
        // Both captions are read from the boxes, so the description has to follow if one of them
        // is renamed.
        QVERIFY2(description.contains(Box(box)->text()) &&
                     description.contains(Box(partner)->text()),
                 qPrintable(box + (": " + description)));
    }
}

void TestWindows::informationWindowsAreDialogsReadInOrder_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("title");
    QTest::newRow("How to") << "How to"
                            << "How to backup and write";
    QTest::newRow("About") << "About"
                           << "About";
}

// Opened, the window holds the focus itself and a screen reader reads its description: every
// caption and picture, top to bottom as drawn. Tab then goes through them one by one in that
// order and comes back to the window.
void TestWindows::informationWindowsAreDialogsReadInOrder()
{
    QFETCH(QString, caption);
    QFETCH(QString, title);

    TInformationWindow* window = InformationWindow(title);
    ClickMenu(caption);
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The focus is on the window itself and not on its first item, because the description that
    // reads everything belongs to the window.
    QCOMPARE(QApplication::focusWidget(), window);
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(window);
    QVERIFY(dialog);
    QCOMPARE(dialog->role(), QAccessible::Dialog);
    QCOMPARE(dialog->text(QAccessible::Name), title);

    QList<QWidget*> tabbed;
    // Goes on until Tab comes back to the window. The limit of 20 turns a round that never returns
    // into a failure below instead of an endless loop, and the test for an empty list comes first
    // because last() needs an element.
    for (int i = 0; i < 20 && (tabbed.isEmpty() || tabbed.last() != window); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        tabbed << QApplication::focusWidget();
    }
    QCOMPARE(tabbed.last(), window);
    // The window closed the round but is not one of its items; what remains are the captions and
    // pictures in the order visited.
    tabbed.removeLast();

    // Every caption and picture once: the pictures are labels without text.
    for (const QLabel* label : window->findChildren<QLabel*>())
        QCOMPARE(tabbed.count(const_cast<QLabel*>(label)), 1);
    // With each label present once, equal counts mean that nothing else can be reached by Tab.
    QCOMPARE(tabbed.size(), window->findChildren<QLabel*>().size());

    // Each next item lies lower down, or on the same row further right.
    const auto placed = [&](const QWidget* item) {
        // The items may lie in different group boxes, so their positions are brought to the
        // window's coordinates before they are compared.
        return QRect(item->mapTo(window, QPoint(0, 0)), item->size());
    };
    for (qsizetype i = 1; i < tabbed.size(); ++i) {
        const QRect previous = placed(tabbed[i - 1]), next = placed(tabbed[i]);
        // Two items share a row when their heights overlap. A next item spanning 5 to 25 beside
        // one spanning 10 to 30 starts higher, and is accepted only if it lies wholly to the
        // right.
        const bool sameRow = next.top() <= previous.bottom() && previous.top() <= next.bottom();
        QVERIFY2(next.top() >= previous.top() || (sameRow && next.left() > previous.right()),
                 qPrintable(tabbed[i - 1]->objectName() + " before " + tabbed[i]->objectName()));
    }

    // The description reads them in that order, each group box's title before what it holds.
    const QString reading = dialog->text(QAccessible::Description);
    qsizetype at = 0;
    const auto readNext = [&](const QString& text, const QString& what) {
        // Each search starts where the last text ended, so the texts have to come in this order,
        // and one that occurs twice has to be read twice. Spaces at the ends of a caption are
        // ignored.
        const qsizetype found = reading.indexOf(text.trimmed(), at);
        QVERIFY2(found >= 0, qPrintable(what + " not read after position " + QString::number(at) +
                                        " of: " + reading));
        at = found + text.trimmed().size();
    };
    const QGroupBox* group = nullptr;
    for (const QWidget* item : std::as_const(tabbed)) {
        // A group's title is expected once, before its first item; the remembered group keeps it
        // from being looked for again at the next item in the same box.
        if (auto* parentGroup = qobject_cast<const QGroupBox*>(item->parentWidget());
            parentGroup && parentGroup != group) {
            group = parentGroup;
            readNext(group->title(), group->objectName());
        }
        const auto* label = qobject_cast<const QLabel*>(item);
        // Pictures have no text, so their accessible name is what has to be read. The cast cannot
        // fail: the checks above showed that the items are exactly the window's labels.
        readNext(label->text().isEmpty() ? label->accessibleName() : label->text(),
                 item->objectName());
    }
}

void TestWindows::escapeClosesAnInformationWindow_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("tabs"); // before Escape: 0 leaves the focus on the window itself
    QTest::newRow("How to, just opened") << "How to"
                                         << "How to backup and write" << 0;
    QTest::newRow("How to, on its third item") << "How to"
                                               << "How to backup and write" << 3;
    QTest::newRow("About, on its last item") << "About"
                                             << "About" << 7;
}

void TestWindows::escapeClosesAnInformationWindow()
{
    QFETCH(QString, caption);
    QFETCH(QString, title);
    QFETCH(int, tabs);

    TInformationWindow* window = InformationWindow(title);
    ClickMenu(caption);
    QVERIFY(QTest::qWaitForWindowActive(window));
    for (int i = 0; i < tabs; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Makes sure that the presses ended on an item and did not go all the way round to the window,
    // where Escape would only repeat the first row.
    QVERIFY(QApplication::focusWidget() != window || tabs == 0);
    // Escape goes to whatever has the focus, so the window has to close also when one of its items
    // gets the key first.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!window->isVisible());
    QVERIFY(form1_->isVisible());

    // Opened again, it is read from the top again.
    form1_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form1_));
    ClickMenu(caption);
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The focus must be back on the window even if it was closed from an item; otherwise a screen
    // reader would begin in the middle.
    QCOMPARE(QApplication::focusWidget(), window);
}

void TestWindows::closingTheMainWindowEndsTheProgram()
{
    // Another window is open on purpose: closing the main one has to end the program even though
    // it is not the last.
    ClickMenu("About");
    QVERIFY(QTest::qWaitForWindowExposed(form2_));
    // With no delay, this runs as soon as exec() handles events. Closing the window before the
    // loop starts would leave exec() nothing to end it.
    QTimer::singleShot(0, form1_, [this] { form1_->close(); });
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); }); // it did not end
    // Tells the two endings apart: 0 is the program ending by itself, 1 comes from the five-second
    // timer, which also keeps a program that stays from blocking the run.
    QCOMPARE(QApplication::exec(), 0);
}

// Creates the QApplication before the first test runs, so initTestCase() can already use qApp.
QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
