// The simple message box as the user sees it: titled with the application's title, no icon, one
// "OK" button, centred on the screen, in the message font, and its whole text shown, a long path
// wrapped inside itself.
#include "BackupFixtures.h"
#include "BackupGeneration.h"
#include "MessageBox.h"
#include "Startup.h"
#include "WindowPlatform.h"
#include "WindowTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

namespace {

struct TMessageSeen
{
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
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

// Runs action, answers with Return the message box that it shows, and tells what the box said.
std::optional<TMessageSeen> AnswerMessage(const std::function<void()>& action)
{
    std::optional<TMessageSeen> seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        if (seen) { // Return did not close it: close it anyway so that the test goes on
            box->done(0);
            return;
        }
        seen.emplace();
        seen->text = MessageText(*box);
        seen->frame = ShownFrame(*box);
        seen->font = box->font();
        if (const auto* label = box->findChild<QLabel*>("qt_msgbox_label"))
            seen->cut = TextCut(*label);
        else
            seen->cut = "no label";
        seen->title = box->windowTitle();
        seen->icon = box->icon();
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

// What a generation says when it can't create DATA.BIN in a folder of the given names below a
// new one: the longest texts that the box shows.
QString CreationFailureIn(const QString& folder)
{
    const QTemporaryDir top;
    const QString deep = top.path() + "/" + folder;
    const QString previous = QDir::currentPath();
    if (!QDir().mkpath(deep + "/DATA.BIN") || !QDir::setCurrent(deep))
        return "no folder " + deep;
    const QString text = QString::fromStdString(GenerateBackup(WindowDefaults()));
    QDir::setCurrent(previous);
    return text;
}

} // namespace

class TestMessageBox : public TWindowTest
{
    Q_OBJECT

private slots:
    void init();
    void messageBoxShowsItsWholeText_data();
    void messageBoxShowsItsWholeText();
};

void TestMessageBox::init()
{
    TWindowTest::init();
    ReadMessagesWith({}); // the box itself
}

void TestMessageBox::messageBoxShowsItsWholeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("success") << SuccessText;
    QTest::newRow("creation failure in a deep folder") << CreationFailureIn(
        "Users/Somebody/Documents/Retro/MSX/Dorvak/Backups/Saved-Games-From-The-Second-Run/Latest");
    // One folder name wider than the box may be, whose text can only break inside the name.
    QTest::newRow("creation failure in a folder of 120 letters")
        << CreationFailureIn("Games/" + QString(120, u'd'));
}

void TestMessageBox::messageBoxShowsItsWholeText()
{
    QFETCH(QString, text);
    const std::optional<TMessageSeen> seen = AnswerMessage([&] { ShowMessage(text); });
    QVERIFY(seen);
    QCOMPARE(seen->text, text);
    QCOMPARE(seen->title, QCoreApplication::applicationName());
    QCOMPARE(seen->title, ApplicationTitle(QCoreApplication::applicationFilePath()));
    QCOMPARE(seen->icon, QMessageBox::NoIcon);
    QCOMPARE(seen->buttons, QStringList{"OK"});
    // Centred on the screen, not on the window, as the platform centres it.
    const QPoint offset = seen->centre - form1_->screen()->geometry().center();
    QVERIFY2(CentredOnScreen(offset, seen->size),
             qPrintable(QString("off centre by %1, %2").arg(offset.x()).arg(offset.y())));

    QVERIFY2(seen->cut.isEmpty(), qPrintable(seen->cut));
    const QRect screen = form1_->screen()->availableGeometry();
    QVERIFY2(screen.contains(seen->frame), qPrintable(QString("%1,%2 %3x%4")
                                                          .arg(seen->frame.x())
                                                          .arg(seen->frame.y())
                                                          .arg(seen->frame.width())
                                                          .arg(seen->frame.height())));
    // The message font, and the very face it names: no fallback drawn in its place.
    QCOMPARE(QFontInfo(seen->font).family(), MessageFace());
    QVERIFY(QFontDatabase::isSmoothlyScalable(MessageFace()));
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
