// The simple message box as the user sees it: titled with the application's title, no icon, one
// "OK" button, centred on the screen, in the message font, and its whole text shown as it is, a
// long path wrapped inside itself; and as assistive technology and the clipboard take it, the
// words without the marks where the path may break.
#include "BackupFixtures.h"
#include "BackupGeneration.h"
#include "MessageBox.h"
#include "Startup.h"
#include "WindowPlatform.h"
#include "WindowTest.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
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
    // Whether the label draws its text letter for letter, rather than as markup.
    bool literal = false;
};

// A creation failure of DATA.BIN deep below a home folder: a text that the box breaks in many
// places, after the separators and inside the long name.
const QString DeepFailure = QStringLiteral(
    "Error generating : Impossible de créer le fichier \"/home/somebody/Documents/Retro/MSX/Dorvak/"
    "Backups/Saved-Games-From-The-Second-Run/Latest/DATA.BIN\". Permission denied");

// The break mark that lets a path wrap in the box, a zero-width space.
constexpr QChar BreakMark(0x200B);

// Whether a label draws its text letter for letter: as it draws it now, and as it draws it told
// that the text is plain.
bool DrawnLiterally(QLabel& label)
{
    const QImage drawn = label.grab().toImage();
    const Qt::TextFormat format = label.textFormat();
    label.setTextFormat(Qt::PlainText);
    const QImage literal = label.grab().toImage();
    label.setTextFormat(format);
    return drawn == literal;
}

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

// Runs action, runs look on the message box that it shows, once shown, and answers the box with
// Return; false when no box came.
bool AnswerShownBox(const std::function<void()>& action,
                    const std::function<void(QMessageBox& box)>& look)
{
    bool shown = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        if (shown) { // Return did not close it: close it anyway so that the test goes on
            box->done(0);
            return;
        }
        shown = true;
        look(*box);
        QTest::keyClick(box, Qt::Key_Return);
    });
    poll.start();
    action();
    return shown;
}

// Shows text in the message box and runs look on the box once it is shown.
bool WhileShown(const QString& text, const std::function<void(QMessageBox& box)>& look)
{
    return AnswerShownBox([&] { ShowMessage(text); }, look);
}

// Runs action, answers with Return the message box that it shows, and tells what the box said.
std::optional<TMessageSeen> AnswerMessage(const std::function<void()>& action)
{
    std::optional<TMessageSeen> seen;
    AnswerShownBox(action, [&](QMessageBox& box) {
        seen.emplace();
        seen->text = box.text(); // as shown, break marks included
        seen->frame = ShownFrame(box);
        seen->font = box.font();
        if (auto* label = box.findChild<QLabel*>("qt_msgbox_label")) {
            seen->cut = TextCut(*label);
            seen->literal = DrawnLiterally(*label);
        } else {
            seen->cut = "no label";
        }
        seen->title = box.windowTitle();
        seen->icon = box.icon();
        for (const QAbstractButton* button : box.buttons())
            seen->buttons << button->text().remove(u'&');
        seen->centre = box.frameGeometry().center();
        seen->size = box.frameGeometry().size();
    });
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

// The texts that the box shows, the longest among them.
void AddOutcomes()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("success") << SuccessText;
    QTest::newRow("creation failure in a deep folder") << CreationFailureIn(
        "Users/Somebody/Documents/Retro/MSX/Dorvak/Backups/Saved-Games-From-The-Second-Run/Latest");
    // One folder name wider than the box may be, whose text can only break inside the name.
    QTest::newRow("creation failure in a folder of 120 letters")
        << CreationFailureIn("Games/" + QString(120, u'd'));
    // Folder names as Qt would take for markup, were the box to guess.
    QTest::newRow("markup in a folder name")
        << QStringLiteral("Error generating : Impossible de créer le fichier "
                          "\"/home/somebody/<b>Saves</b>/DATA.BIN\". Permission denied");
    QTest::newRow("an entity in a folder name")
        << QStringLiteral("Error generating : Impossible de créer le fichier "
                          "\"/home/somebody/Saves &lt;2&gt;/DATA.BIN\". Permission denied");
}

// Every text that an accessible object and those below it tell.
QStringList AccessibleTexts(QAccessibleInterface* accessible)
{
    QStringList texts;
    for (QAccessible::Text type :
         {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help})
        texts << accessible->text(type);
    if (QAccessibleTextInterface* text = accessible->textInterface())
        texts << text->text(0, text->characterCount());
    for (int child = 0; child < accessible->childCount(); ++child)
        texts << AccessibleTexts(accessible->child(child));
    return texts;
}

} // namespace

class TestMessageBox : public TWindowTest
{
    Q_OBJECT

private slots:
    void init();
    void messageBoxShowsItsWholeText_data();
    void messageBoxShowsItsWholeText();
    void messageBoxTellsItsWordsToAssistiveTechnology_data();
    void messageBoxTellsItsWordsToAssistiveTechnology();
    void copiesFromTheBoxAreItsWords_data();
    void copiesFromTheBoxAreItsWords();
};

void TestMessageBox::init()
{
    TWindowTest::init();
    ReadMessagesWith({}); // the box itself
}

void TestMessageBox::messageBoxShowsItsWholeText_data() { AddOutcomes(); }

void TestMessageBox::messageBoxShowsItsWholeText()
{
    QFETCH(QString, text);
    const std::optional<TMessageSeen> seen = AnswerMessage([&] { ShowMessage(text); });
    QVERIFY(seen);
    // The words, whole and in order, with nothing but break marks among them.
    QCOMPARE(QString(seen->text).remove(BreakMark), text);
    QCOMPARE(seen->title, QCoreApplication::applicationName());
    QCOMPARE(seen->title, ApplicationTitle(QCoreApplication::applicationFilePath()));
    QCOMPARE(seen->icon, QMessageBox::NoIcon);
    QCOMPARE(seen->buttons, QStringList{"OK"});
    // Centred on the screen, not on the window, as the platform centres it.
    const QPoint offset = seen->centre - form1_->screen()->geometry().center();
    QVERIFY2(CentredOnScreen(offset, seen->size),
             qPrintable(QString("off centre by %1, %2").arg(offset.x()).arg(offset.y())));

    QVERIFY2(seen->cut.isEmpty(), qPrintable(seen->cut));
    QVERIFY2(seen->literal, "the text is drawn as markup");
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

void TestMessageBox::messageBoxTellsItsWordsToAssistiveTechnology_data() { AddOutcomes(); }

// The box is an alert named by its title; its text, as the box's value, as the label's name and
// through the label's text interface, is the outcome's words to the character. No text of the box
// or of what it holds has a break mark in it.
void TestMessageBox::messageBoxTellsItsWordsToAssistiveTechnology()
{
    QFETCH(QString, text);
    const bool shown = WhileShown(text, [&](QMessageBox& box) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&box);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::AlertMessage);
        QCOMPARE(accessible->text(QAccessible::Name), QCoreApplication::applicationName());
        QCOMPARE(accessible->text(QAccessible::Value), text);
        const QStringList texts = AccessibleTexts(accessible);
        for (const QString& told : texts)
            QVERIFY2(!told.contains(BreakMark), qPrintable(told));

        auto* label = box.findChild<QLabel*>("qt_msgbox_label");
        QVERIFY(label);
        QAccessibleInterface* message = QAccessible::queryAccessibleInterface(label);
        QVERIFY(message);
        QCOMPARE(message->text(QAccessible::Name), text);
        QAccessibleTextInterface* words = message->textInterface();
        QVERIFY(words);
        const int length = int(text.size());
        QCOMPARE(words->characterCount(), length);
        QCOMPARE(words->text(0, length), text);
        int start = -1, end = -1;
        words->attributes(length / 2, &start, &end);
        QCOMPARE(start, 0);
        QCOMPARE(end, length);
        // A reader that selects part of the text selects it where the words have it.
        if (const qsizetype at = text.indexOf("DATA.BIN"); at >= 0) {
            QCOMPARE(words->text(int(at), int(at) + 8), "DATA.BIN");
            if (label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse)) {
                words->setSelection(0, int(at) - 1, int(at) + 8);
                QCOMPARE(label->selectedText().remove(BreakMark), "/DATA.BIN"); // as drawn
                QCOMPARE(words->selectionCount(), 1);
                words->selection(0, &start, &end);
                QCOMPARE(start, int(at) - 1);
                QCOMPARE(end, int(at) + 8);
            }
        }
    });
    QVERIFY(shown);
}

void TestMessageBox::copiesFromTheBoxAreItsWords_data()
{
    // Where the user selects in the text (from, to: none for no selection), and what Ctrl+C
    // then puts in the clipboard.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("copied");
    QTest::newRow("a selection across folders") << "Backups"
                                                << "/DATA.BIN"
                                                << "Backups/Saved-Games-From-The-Second-Run/Latest";
    QTest::newRow("the whole text selected") << "Error"
                                             << "" << DeepFailure;
#ifdef Q_OS_WIN
    // As Windows' own boxes copy themselves: the title, the text and the buttons.
    const QString line = "---------------------------\n";
    QTest::newRow("nothing selected: the whole box")
        << ""
        << ""
        << line + QCoreApplication::applicationName() + "\n" + line + DeepFailure + "\n" + line +
               "OK   \n" + line;
#endif
}

void TestMessageBox::copiesFromTheBoxAreItsWords()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, copied);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("before");
    const bool shown = WhileShown(DeepFailure, [&](QMessageBox& box) {
        auto* label = box.findChild<QLabel*>("qt_msgbox_label");
        QVERIFY(label);
        QWidget* keys = &box;
        if (!from.isEmpty()) {
            if (!label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse))
                QSKIP("the style makes the box's text unselectable");
            // As a drag of the mouse selects it, from the first letter to the last.
            const int start = MessageShownOffset(box, int(DeepFailure.indexOf(from)));
            const int end = MessageShownOffset(box, to.isEmpty() ? int(DeepFailure.size())
                                                                 : int(DeepFailure.indexOf(to)));
            label->setSelection(start, end - start);
            label->setFocus(Qt::MouseFocusReason);
            keys = label;
        }
        QTest::keyClick(keys, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(clipboard->text(), copied);
    });
    QVERIFY(shown);
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
