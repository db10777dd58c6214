#include "Accessibility.h"

#include "InformationWindow.h"
#include "MessageBox.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QWindow>

namespace {

// A text interface over one run of plain text: no attributes, the same characters whatever the
// offsets. Run() gives the text.
class TextRunInterface : public QAccessibleTextInterface
{
public:
    QString text(int startOffset, int endOffset) const override
    {
        if (startOffset < 0 || startOffset > endOffset)
            return {};
        return Run().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(Run().size()); }
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }
    void addSelection(int startOffset, int endOffset) override
    {
        setSelection(0, startOffset, endOffset);
    }

protected:
    virtual QString Run() const = 0;
};

// A line edit as Qt presents it, but with its text as one run without attributes. Qt's own gives
// a run of no characters at every offset, and a screen reader that speaks the value run by run,
// as Orca does on arriving in a field, then drops the last character: "99" for "999", nothing
// for "5".
class LineEditAccessible : public QAccessibleWidget,
                           public TextRunInterface,
                           public QAccessibleEditableTextInterface
{
public:
    explicit LineEditAccessible(QLineEdit* edit)
        : QAccessibleWidget(edit, QAccessible::EditableText)
    {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Value)
            return Edit()->text();
        return QAccessibleWidget::text(type);
    }

    void setText(QAccessible::Text type, const QString& text) override
    {
        if (type == QAccessible::Value)
            Edit()->setText(text);
        else
            QAccessibleWidget::setText(type, text);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.readOnly = Edit()->isReadOnly();
        state.selectableText = true;
        return state;
    }

    using TextRunInterface::text;

    int cursorPosition() const override { return Edit()->cursorPosition(); }
    void setCursorPosition(int position) override { Edit()->setCursorPosition(position); }

    int selectionCount() const override { return Edit()->hasSelectedText() ? 1 : 0; }
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && Edit()->hasSelectedText()) {
            *startOffset = Edit()->selectionStart();
            *endOffset = *startOffset + Edit()->selectionLength();
        }
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            Edit()->setSelection(startOffset, endOffset - startOffset);
    }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            Edit()->deselect();
    }

    // Where a character is drawn, on the screen. QLineEdit tells only where its cursor is, in
    // the middle of the rectangle that it gives for it; the characters lie at their widths
    // before and after it.
    QRect characterRect(int offset) const override
    {
        const QString character = text(offset, offset + 1);
        if (character.isEmpty())
            return {};
        const QLineEdit& edit = *Edit();
        const QFontMetrics metrics(edit.font());
        const QString text = edit.text();
        const QRect cursor = edit.inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int x = (cursor.left() + cursor.right() + 1) / 2 -
                      metrics.horizontalAdvance(text.left(edit.cursorPosition())) +
                      metrics.horizontalAdvance(text.left(offset));
        const QRect local(x, cursor.y(), metrics.horizontalAdvance(character), cursor.height());
        return local.translated(edit.mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        Edit()->setCursorPosition(endIndex);
        Edit()->setCursorPosition(startIndex);
    }

    void deleteText(int startOffset, int endOffset) override
    {
        Edit()->setText(Edit()->text().remove(startOffset, endOffset - startOffset));
    }
    void insertText(int offset, const QString& text) override
    {
        Edit()->setText(Edit()->text().insert(offset, text));
    }
    void replaceText(int startOffset, int endOffset, const QString& text) override
    {
        Edit()->setText(Edit()->text().replace(startOffset, endOffset - startOffset, text));
    }

private:
    QString Run() const override { return Edit()->text(); }
    QLineEdit* Edit() const { return static_cast<QLineEdit*>(widget()); }
};

// An item of the menu bar that opens no menu. Qt gives it the menu item role, which Orca does not
// speak for menu items, nor the menu bar above them: the description says both.
class MenuBarItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    MenuBarItemAccessible(QMenuBar* menuBar, QAction* action) : menuBar_(menuBar), action_(action)
    {}

    bool isValid() const override { return menuBar_ && action_; }
    QObject* object() const override { return action_; }
    QWindow* window() const override { return menuBar_->window()->windowHandle(); }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }

    QString text(QAccessible::Text type) const override
    {
        switch (type) {
        case QAccessible::Name:
            return QString(action_->text()).remove(u'&');
        case QAccessible::Description: {
            const QList<QAction*> items = menuBar_->actions();
            return QStringLiteral("menu item %1 of %2 in the menu bar")
                .arg(items.indexOf(action_.data()) + 1)
                .arg(items.size());
        }
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.focusable = true;
        state.focused = menuBar_->activeAction() == action_;
        state.invisible = !menuBar_->isVisible() || !action_->isVisible();
        state.disabled = !action_->isEnabled();
        return state;
    }

    QRect rect() const override
    {
        return menuBar_->actionGeometry(action_).translated(menuBar_->mapToGlobal(QPoint(0, 0)));
    }

    QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(menuBar_);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& actionName) override
    {
        if (actionName == pressAction() && action_->isEnabled())
            action_->trigger();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QMenuBar> menuBar_;
    QPointer<QAction> action_;
};

// An information window: a dialog that tells its whole text when it opens.
class InformationWindowAccessible : public QAccessibleWidget
{
public:
    explicit InformationWindowAccessible(TInformationWindow* window)
        : QAccessibleWidget(window, QAccessible::Dialog)
    {}

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Description)
            return static_cast<TInformationWindow*>(widget())->Reading();
        return QAccessibleWidget::text(type);
    }
};

// A line of an information window's text. A paragraph rather than a label: it labels nothing,
// and Orca reads a dialog's labels on top of its description, which holds the whole text.
class InformationLineAccessible : public QAccessibleWidget
{
public:
    explicit InformationLineAccessible(QLabel* line)
        : QAccessibleWidget(line, QAccessible::Paragraph)
    {}

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(type);
    }

    // A stop for reading, not a field: Orca takes a paragraph that can take the focus and cannot
    // be edited for a read-only text field, and says "read only" after every line. It follows
    // the focus to the line all the same.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.focusable = false;
        return state;
    }

    // Not labelled by the group box that it stands in: it is part of what the box holds.
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation) const override
    {
        return {};
    }
};

// The message box, and its text, told as the words of the outcome. The text that the box shows has
// break marks in it, so that a long path wraps; they are for the line breaker alone: a braille
// display would show each as a cell, and a search would not find the real path.
class MessageBoxAccessible : public QAccessibleWidget
{
public:
    explicit MessageBoxAccessible(QMessageBox* box)
        : QAccessibleWidget(box, QAccessible::AlertMessage)
    {}

    QString text(QAccessible::Text type) const override
    {
        const auto& box = static_cast<const QMessageBox&>(*widget());
        switch (type) {
        case QAccessible::Name: // its title, as Qt's own box tells it
            if (const QString name = QAccessibleWidget::text(type); !name.isEmpty())
                return name;
            return MessageText(box);
        case QAccessible::Value:
            return MessageText(box);
        case QAccessible::Help:
            return box.informativeText();
        default:
            return QAccessibleWidget::text(type);
        }
    }
};

// The label that shows the message box's text: its name and its text, offsets included, are the
// words without the break marks; a selection made with the mouse is told in those offsets too.
class MessageTextAccessible : public QAccessibleWidget, public TextRunInterface
{
public:
    explicit MessageTextAccessible(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Name && widget()->accessibleName().isEmpty())
            return Run();
        return QAccessibleWidget::text(type);
    }

    using TextRunInterface::text;

    int selectionCount() const override { return Label()->hasSelectedText() ? 1 : 0; }
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && Label()->hasSelectedText()) {
            const int shownStart = Label()->selectionStart();
            *startOffset = WordOffset(shownStart);
            *endOffset = WordOffset(shownStart + int(Label()->selectedText().size()));
        }
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0) {
            const int shownStart = ShownOffset(startOffset);
            Label()->setSelection(shownStart, ShownOffset(endOffset) - shownStart);
        }
    }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            Label()->setSelection(0, 0);
    }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}

    // The label lays its text out where no one else sees: no place is known for a character.
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}

private:
    QString Run() const override { return MessageText(Box()); }
    QLabel* Label() const { return static_cast<QLabel*>(widget()); }
    const QMessageBox& Box() const { return *static_cast<QMessageBox*>(widget()->parentWidget()); }
    int WordOffset(int shownOffset) const { return MessageWordOffset(Box(), shownOffset); }
    int ShownOffset(int wordOffset) const { return MessageShownOffset(Box(), wordOffset); }
};

// What Qt tells assistive technology, in an order that a screen reader can follow. Qt tells of a
// line edit's focus only once the edit has handled its focus-in, where Tab selects the edit's
// text: a screen reader hears of a selection in a field it has not arrived in yet, and speaks the
// value before the field's name and again after it. Such a selection is told after the focus.
QAccessible::UpdateHandler tellBefore = nullptr; // none: the platform's own bridge
QPointer<QObject> focusTold;                     // what the last focus told was on
QPointer<QObject> selectionHeld; // the focus, whose selection changed before its focus was told

void TellInOrder(QAccessibleEvent* event);

void Tell(QAccessibleEvent* event)
{
    QAccessible::installUpdateHandler(tellBefore);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(TellInOrder);
}

void TellSelection(QObject* object)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    QAccessibleTextInterface* text = accessible ? accessible->textInterface() : nullptr;
    if (text == nullptr)
        return;
    int start = 0, end = 0;
    if (text->selectionCount() > 0)
        text->selection(0, &start, &end);
    QAccessibleTextSelectionEvent selection(object, start, end);
    selection.setCursorPosition(text->cursorPosition());
    Tell(&selection);
}

void TellInOrder(QAccessibleEvent* event)
{
    QObject* object = event->object();
    if (event->type() == QAccessible::TextSelectionChanged && object != nullptr &&
        object == QApplication::focusWidget() && object != focusTold) {
        selectionHeld = object;
        return;
    }
    Tell(event);
    if (event->type() == QAccessible::Focus) {
        focusTold = object;
        if (selectionHeld != nullptr && selectionHeld == object)
            TellSelection(object);
        selectionHeld = nullptr;
    }
}

QMenuBar* MenuBarOf(const QAction& action)
{
    for (QObject* associated : action.associatedObjects())
        if (auto* menuBar = qobject_cast<QMenuBar*>(associated))
            return menuBar;
    return nullptr;
}

QAccessibleInterface* ProgramAccessibility(const QString& className, QObject* object)
{
    if (className == u"QLineEdit") {
        auto* edit = static_cast<QLineEdit*>(object);
        if (edit->echoMode() == QLineEdit::Normal)
            return new LineEditAccessible(edit);
    } else if (className == u"QAction") {
        auto* action = static_cast<QAction*>(object);
        if (QMenuBar* menuBar = MenuBarOf(*action); menuBar != nullptr && action->menu() == nullptr)
            return new MenuBarItemAccessible(menuBar, action);
    } else if (className == u"QMessageBox") {
        return new MessageBoxAccessible(static_cast<QMessageBox*>(object));
    } else if (className == u"QLabel") {
        auto* label = static_cast<QLabel*>(object);
        if (label->objectName() == u"qt_msgbox_label" &&
            qobject_cast<QMessageBox*>(label->parentWidget()) != nullptr)
            return new MessageTextAccessible(label);
        if (!label->text().isEmpty() && qobject_cast<TInformationWindow*>(label->window()))
            return new InformationLineAccessible(label);
    } else if (className == QLatin1StringView(TInformationWindow::staticMetaObject.className())) {
        return new InformationWindowAccessible(static_cast<TInformationWindow*>(object));
    }
    return nullptr;
}

} // namespace

void InstallAccessibility()
{
    QAccessible::installFactory(ProgramAccessibility);
    if (const QAccessible::UpdateHandler before = QAccessible::installUpdateHandler(TellInOrder);
        before != TellInOrder)
        tellBefore = before;
}
