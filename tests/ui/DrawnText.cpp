// The words that the program's windows draw, taken from the screen for reading back
// (tests/read-drawn-text): the main window's captions and menu, then message boxes with the
// success text and with a failure whose path has hyphens and digits in it, each with its "OK".
//   drawn_text FOLDER
// Writes FOLDER/NN.png, the device pixels of a control's words as the window shows them, and
// FOLDER/expected.tsv, a line "NN.png<TAB>LINES<TAB>WORDS" for each: the words that the design
// says the control shows, on LINES lines.
#include "MessageBox.h"
#include "ProgramWindows.h"
#include "Startup.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// The main window's designed words, control by control.
struct TCaption
{
    const char* control;
    const char* words;
};
constexpr TCaption MainWindowCaptions[] = {
    {"Patcher1", "How to"},
    {"About1", "About"},
    {"GroupBox3", "Language"},
    {"CheckBox3", "English"},
    {"CheckBox4", "Spanish"},
    {"GroupBox2", "Warrior"},
    {"CheckBox2", "Dorvak"},
    {"CheckBox1", "Quivra"},
    {"GroupBox1", "Amno and coins"},
    {"EditPosition1", "999"},
    {"EditPosition2", "999"},
    {"EditPosition3", "999"},
    {"GroupBox4", "Options"},
    {"CheckBox5", "All items"},
    {"CheckBox6", "All achievements"},
    {"CheckBox7", "Whole map revealed"},
    {"Button1", "Generate"},
};

// What the boxes say: the success, and a creation failure in a folder whose name has hyphens
// and digits, which wraps after a separator.
const QString SuccessText = QStringLiteral("File successfully generated");
const QString FailureText =
    QStringLiteral("Error generating : Impossible de créer le fichier "
                   "\"C:\\Users\\Somebody\\saves-of-the-MSX-768\\DATA.BIN\". Access denied");

class TShots
{
public:
    explicit TShots(const QString& folder) : folder_(folder), list_(folder + "/expected.tsv")
    {
        if (!QDir().mkpath(folder) || !list_.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write into %s", qPrintable(folder));
    }

    // The words that area (logical, in control's coordinates) shows, on lines lines.
    void Add(const QWidget& control, const QRect& area, const QString& words, int lines)
    {
        pending_.push_back(
            {QRect(control.mapTo(control.window(), area.topLeft()), area.size()), words, lines});
    }

    // The pixels that the window shows of each area added since the last time.
    void Take(QWidget& window)
    {
        const QImage shown = Stable(window);
        const qreal scale = window.devicePixelRatioF();
        if (shown.size() != (QSizeF(window.size()) * scale).toSize())
            qFatal("the window shows %d x %d pixels, not %g x %g", shown.width(), shown.height(),
                   window.width() * scale, window.height() * scale);
        for (const TPending& area : pending_) {
            const QRect& at = area.inWindow;
            const QRect pixels(
                QPoint(qFloor(at.left() * scale), qFloor(at.top() * scale)),
                QPoint(qCeil((at.right() + 1) * scale) - 1, qCeil((at.bottom() + 1) * scale) - 1));
            const QString name = QString("%1.png").arg(++count_, 2, 10, QChar(u'0'));
            if (!shown.copy(pixels).save(folder_ + "/" + name))
                qFatal("cannot write %s", qPrintable(name));
            list_.write(QString("%1\t%2\t%3\n").arg(name).arg(area.lines).arg(area.words).toUtf8());
        }
        list_.flush();
        pending_.clear();
    }

private:
    struct TPending
    {
        QRect inWindow;
        QString words;
        int lines;
    };

    // What the window shows, once two looks a little apart agree: a window reaches the screen a
    // moment after it is painted. On Windows, its pixels on the screen; the offscreen platform
    // of the Linux tests has no screen beyond the window's own backing store, which the window
    // paints again here.
    static QImage Stable(QWidget& window)
    {
        QImage last;
        for (int look = 0; look < 50; ++look) {
            QApplication::processEvents();
#ifdef Q_OS_WIN
            QImage image = window.screen()->grabWindow(window.winId()).toImage();
#else
            QImage image = window.grab().toImage();
#endif
            if (!last.isNull() && image == last)
                return image;
            last = std::move(image);
            QTest::qWait(50);
        }
        qFatal("the screen did not settle");
    }

    QString folder_;
    QFile list_;
    std::vector<TPending> pending_;
    int count_ = 0;
};

// The rectangles that hold a control's words, without its frame, box or indicator.
QRect WordsOf(const QWidget& control)
{
    const QStyle* style = control.style();
    if (const auto* box = qobject_cast<const QCheckBox*>(&control)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        return style->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(&control)) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.textAlignment = group->alignment();
        return style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
    }
    if (const auto* button = qobject_cast<const QPushButton*>(&control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        if (button->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        return style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    if (const auto* field = qobject_cast<const QLineEdit*>(&control)) {
        QStyleOptionFrame option;
        option.initFrom(field);
        option.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
        return style->subElementRect(QStyle::SE_LineEditContents, &option, field);
    }
    return control.contentsRect();
}

// The lines that a label shows its text on.
int LinesOf(const QLabel& label, const QString& text)
{
    const QFontMetrics metrics(label.font());
    const QRect needed =
        metrics.boundingRect(label.contentsRect(), Qt::TextWordWrap | int(label.alignment()), text);
    return qMax(1, qRound(qreal(needed.height()) / metrics.lineSpacing()));
}

void TakeMainWindow(TForm1& window, TShots& shots)
{
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        qFatal("the main window did not become active");
    // OCR reads dark words on a light ground: the field that has the focus at the start shows
    // its number selected, light on dark, and a text cursor, which would read as a letter.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    const QMenuBar* menu = window.findChild<QMenuBar*>("MainMenu1");
    for (const TCaption& caption : MainWindowCaptions) {
        if (auto* action = window.findChild<QAction*>(caption.control)) {
            shots.Add(*menu, menu->actionGeometry(action), caption.words, 1);
            continue;
        }
        const QWidget* control = window.findChild<QWidget*>(caption.control);
        if (control == nullptr)
            qFatal("no control %s", caption.control);
        shots.Add(*control, WordsOf(*control), caption.words, 1);
    }
    shots.Take(window);
    window.hide();
}

// Shows the box with text, and takes its words and its button's once it is up.
void TakeMessageBox(const QString& text, TShots& shots)
{
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isActiveWindow())
            return;
        poll.stop();
        const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        if (label == nullptr)
            qFatal("the box has no label");
        shots.Add(*label, label->contentsRect(), text, LinesOf(*label, label->text()));
        const QAbstractButton* ok = box->buttons().value(0);
        if (ok == nullptr)
            qFatal("the box has no button");
        shots.Add(*ok, WordsOf(*ok), "OK", 1);
        shots.Take(*box);
        box->done(0);
    });
    poll.start();
    ShowMessage(text);
}

// Whether the system smooths fonts as the test was told to set it (at-dpi), where it can.
void CheckSmoothing()
{
#ifdef Q_OS_WIN
    const QByteArray expected = qgetenv("DORVAK_TEST_SMOOTHING");
    if (expected.isEmpty())
        return;
    UINT type = 0;
    SystemParametersInfoW(SPI_GETFONTSMOOTHINGTYPE, 0, &type, 0);
    const QByteArray smoothing = type == FE_FONTSMOOTHINGCLEARTYPE ? "cleartype" : "grayscale";
    if (smoothing != expected)
        qFatal("the system smooths fonts with %s, not %s", smoothing.constData(),
               expected.constData());
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: drawn_text FOLDER\n");
        return 2;
    }
    CheckSmoothing();
    InitialiseApplication(application);
    // The pointer away from every control, which would draw it hovered.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    TShots shots(QString::fromLocal8Bit(argv[1]));
    TProgramWindows windows;
    TakeMainWindow(windows.Form1, shots);
    TakeMessageBox(SuccessText, shots);
    TakeMessageBox(FailureText, shots);
    return 0;
}
