#include "MessageBox.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>

#include <algorithm>
#include <climits>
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

// The simple message box, whose text may wrap inside a long path. What is copied from it is the
// text as it was given, without the break marks: all of it by Ctrl+C, as Windows' own boxes copy
// it, or what the user selected of it, by the keyboard or the label's menu.
class TMessageBox : public QMessageBox
{
public:
    explicit TMessageBox(const QString& text)
        : QMessageBox(QMessageBox::NoIcon, QCoreApplication::applicationName(), QString(),
                      QMessageBox::Ok),
          words_(text)
    {
        setTextFormat(Qt::PlainText); // a folder name is never markup
        setText(BreakablePaths(text));
        label_ = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        // Windows tells of a change of the clipboard later, in a message of its own.
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
                &TMessageBox::CopySelectedWords);
    }

    const QString& Words() const { return words_; }

    // Where a place in the text as shown, break marks included, lies in the words, and back.
    int WordOffset(int shownOffset) const { return Walk(shownOffset, INT_MAX).word; }
    int ShownOffset(int wordOffset) const { return Walk(INT_MAX, wordOffset).shown; }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        QMessageBox::keyPressEvent(event);
        if (event == QKeySequence::Copy) {
            QClipboard* clipboard = QGuiApplication::clipboard();
            if (const QString copied = clipboard->text(); copied.contains(text()))
                clipboard->setText(QString(copied).replace(text(), words_));
        }
    }

private:
    // The text as shown and the words side by side, each character of the words matched in turn,
    // up to the first of the two places.
    struct TPlace
    {
        int shown = 0;
        int word = 0;
    };
    TPlace Walk(int shownLimit, int wordLimit) const
    {
        const QString shown = text();
        TPlace place;
        for (; place.shown < shownLimit && place.shown < shown.size() && place.word < wordLimit;
             ++place.shown)
            place.word += place.word < words_.size() && shown[place.shown] == words_[place.word];
        return place;
    }

    void CopySelectedWords()
    {
        if (label_ == nullptr || !label_->hasSelectedText())
            return;
        const QString selected = label_->selectedText();
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->text() != selected)
            return;
        const int start = WordOffset(label_->selectionStart());
        const int end = WordOffset(label_->selectionStart() + int(selected.size()));
        if (const QString words = words_.mid(start, end - start); words != selected)
            clipboard->setText(words);
    }

    const QString words_;
    QLabel* label_ = nullptr;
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

QString MessageText(const QMessageBox& box)
{
    if (const auto* ours = dynamic_cast<const TMessageBox*>(&box))
        return ours->Words();
    return box.text();
}

int MessageWordOffset(const QMessageBox& box, int shownOffset)
{
    if (const auto* ours = dynamic_cast<const TMessageBox*>(&box))
        return ours->WordOffset(shownOffset);
    return shownOffset;
}

int MessageShownOffset(const QMessageBox& box, int wordOffset)
{
    if (const auto* ours = dynamic_cast<const TMessageBox*>(&box))
        return ours->ShownOffset(wordOffset);
    return wordOffset;
}
