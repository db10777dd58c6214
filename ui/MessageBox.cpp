#include "MessageBox.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>

#include <algorithm>
#include <utility>

namespace {

// Break marks for the line breaker, invisible, so that a path wider than the box wraps inside
// itself: after each folder separator, and inside a long name after every few characters, as
// Windows' own boxes break a word that no line holds. Words without a separator stay whole.
constexpr QChar ZeroWidthSpace(0x200B);

QString BreakablePaths(const QString& text)
{
    constexpr int LongestUnbroken = 16;
    const auto isSeparator = [](QChar c) { return c == u'\\' || c == u'/'; };
    QString result;
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = start;
        while (end < text.size() && !text[end].isSpace())
            ++end;
        const QStringView word = QStringView(text).mid(start, end - start);
        if (!std::any_of(word.begin(), word.end(), isSeparator)) {
            result += word;
        } else {
            int unbroken = 0;
            for (const QChar c : word) {
                result += c;
                if (isSeparator(c) || ++unbroken == LongestUnbroken) {
                    result += ZeroWidthSpace;
                    unbroken = 0;
                }
            }
        }
        for (start = end; start < text.size() && text[start].isSpace(); ++start)
            result += text[start];
    }
    return result;
}

// The simple message box, whose text may wrap inside a long path; what Ctrl+C copies is the text
// as it is, without the break marks.
class TMessageBox : public QMessageBox
{
public:
    explicit TMessageBox(const QString& text)
        : QMessageBox(QMessageBox::NoIcon, QCoreApplication::applicationName(), QString(),
                      QMessageBox::Ok)
    {
        setTextFormat(Qt::PlainText); // a folder name is never markup
        setText(BreakablePaths(text));
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        QMessageBox::keyPressEvent(event);
        if (event == QKeySequence::Copy) {
            QClipboard* clipboard = QGuiApplication::clipboard();
            if (const QString copied = clipboard->text(); copied.contains(ZeroWidthSpace))
                clipboard->setText(QString(copied).remove(ZeroWidthSpace));
        }
    }
};

TMessageReader messageReader; // none: the box itself

} // namespace

void ShowMessage(const QString& text)
{
    if (messageReader) {
        messageReader(text);
        return;
    }
    // No parent: the box centres on the screen rather than on a window.
    TMessageBox box(text);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

TMessageReader ReadMessagesWith(TMessageReader reader)
{
    return std::exchange(messageReader, std::move(reader));
}

QString MessageText(const QMessageBox& box) { return box.text().remove(ZeroWidthSpace); }
