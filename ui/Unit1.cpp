/*
 * Runs the main window: it gathers the choices into a settings record, hands that to the backup
 * generator and shows the message that comes back. Check boxes work in pairs that keep each other
 * opposite. Key, input method and focus events of the three counter fields pass through one event
 * filter, which finds the field's entry in a table and calls its handlers, so that digits are
 * filtered on typing and the value is tidied on leaving.
 */
#include "Unit1.h"

#include "BackupGeneration.h"
#include "EventMapping.h"
#include "InformationWindow.h"
#include "MenuBarKeyboard.h"
#include "MessageBox.h"
#include "StrToIntDef.h"
#include "WindowPlacement.h"

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QShortcut>

namespace {

constexpr QPoint DesignedPosition(507, 192);
constexpr QSize ClientSize(377, 199); // below the menu bar

} // namespace

void ChoicePair(const QCheckBox& clicked, QCheckBox& partner)
{
    // Ticking CheckBox1 unticks CheckBox2, whose handler sets CheckBox1 to ticked again; nothing
    // changes, so no further signal comes.
    partner.setChecked(!clicked.isChecked());
}

void CounterFieldKeyFilter(const QLineEdit& field, QChar& key)
{
    if (key < u'0' || key > u'9')
        key = QChar(0);
    else if (field.text().size() >= 3 && !field.hasSelectedText())
        key = QChar(0);
}

void CounterFieldExitRule(QLineEdit& field)
{
    // An empty field or "00" becomes "0"; "007" is worth 7 and stays as typed.
    if (StrToIntDef(field.text(), 0) < 1)
        field.setText(QStringLiteral("0"));
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    // Must come first: it creates the controls that everything below uses.
    setupUi(this);
    // The height that the window's layout gives the menu bar, which some styles make taller than
    // its size hint.
    const int menuHeight = MainMenu1->heightForWidth(ClientSize.width());
    resize(ClientSize.width(),
           (menuHeight > 0 ? menuHeight : MainMenu1->sizeHint().height()) + ClientSize.height());
    // The designed size is also the smallest, so the window can grow but not shrink.
    setMinimumSize(size());
    KeepOnScreen(*this, DesignedPosition);

    // Toggled, unlike clicked, also reports changes made by code, so a pair stays opposite then
    // too.
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm1::CheckBox1Click);
    connect(CheckBox2, &QCheckBox::toggled, this, &TForm1::CheckBox2Click);
    connect(CheckBox3, &QCheckBox::toggled, this, &TForm1::CheckBox3Click);
    connect(CheckBox4, &QCheckBox::toggled, this, &TForm1::CheckBox4Click);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Patcher1, &QAction::triggered, this, &TForm1::Patcher1Click);
    connect(About1, &QAction::triggered, this, &TForm1::About1Click);
    // F10 takes the menu bar as Alt does, as GNOME and Windows users expect.
    connect(new QShortcut(Qt::Key_F10, this), &QShortcut::activated, this,
            [this] { TakeMenuBarByKeyboard(*MainMenu1); });

    // Each field's key and leave events reach its own pair of handlers.
    counterFields_[0] = {EditPosition1, &TForm1::EditPosition1KeyPress, &TForm1::EditPosition1Exit};
    counterFields_[1] = {EditPosition2, &TForm1::EditPosition2KeyPress, &TForm1::EditPosition2Exit};
    counterFields_[2] = {EditPosition3, &TForm1::EditPosition3KeyPress, &TForm1::EditPosition3Exit};
    for (const CounterField& field : counterFields_)
        field.edit->installEventFilter(this);

    // The first control of the tab order starts with the focus and, as on entering it by Tab,
    // with its text selected.
    EditPosition3->setFocus();
    EditPosition3->selectAll();
}

// Until this is called both pointers are null and the two menu items do nothing.
void TForm1::SetInformationWindows(TInformationWindow* about, TInformationWindow* howTo)
{
    about_ = about;
    howTo_ = howTo;
}

TBackupSettings TForm1::ReadSettings() const
{
    TBackupSettings settings;
    // One box of each pair is enough, as its partner holds the opposite state.
    settings.Warrior = CheckBox1->isChecked() ? wQuivra : wDorvak;
    settings.Language = CheckBox3->isChecked() ? glEnglish : glSpanish;
    // Reads the text itself, so a field still empty because its exit rule has not run counts as 0.
    settings.AmmoCount1 = StrToIntDef(EditPosition1->text(), 0);
    settings.AmmoCount2 = StrToIntDef(EditPosition2->text(), 0);
    settings.CoinCount = StrToIntDef(EditPosition3->text(), 0);
    settings.AllItems = CheckBox5->isChecked();
    settings.AllAchievements = CheckBox6->isChecked();
    settings.WholeMapRevealed = CheckBox7->isChecked();
    return settings;
}

void TForm1::CheckBox1Click() { ChoicePair(*CheckBox1, *CheckBox2); }
void TForm1::CheckBox2Click() { ChoicePair(*CheckBox2, *CheckBox1); }
void TForm1::CheckBox3Click() { ChoicePair(*CheckBox3, *CheckBox4); }
void TForm1::CheckBox4Click() { ChoicePair(*CheckBox4, *CheckBox3); }

void TForm1::Button1Click() { ShowMessage(QString::fromStdString(GenerateBackup(ReadSettings()))); }

void TForm1::EditPosition1KeyPress(QChar& Key) { CounterFieldKeyFilter(*EditPosition1, Key); }
void TForm1::EditPosition2KeyPress(QChar& Key) { CounterFieldKeyFilter(*EditPosition2, Key); }
void TForm1::EditPosition3KeyPress(QChar& Key) { CounterFieldKeyFilter(*EditPosition3, Key); }
void TForm1::EditPosition1Exit() { CounterFieldExitRule(*EditPosition1); }
void TForm1::EditPosition2Exit() { CounterFieldExitRule(*EditPosition2); }
void TForm1::EditPosition3Exit() { CounterFieldExitRule(*EditPosition3); }

void TForm1::Patcher1Click()
{
    if (howTo_ != nullptr)
        howTo_->ShowOrRaise();
}

void TForm1::About1Click()
{
    if (about_ != nullptr)
        about_->ShowOrRaise();
}

// Points into counterFields_, so the result lasts as long as the window; null means the object is
// not a counter field.
const TForm1::CounterField* TForm1::CounterFieldOf(const QObject* watched) const
{
    for (const CounterField& field : counterFields_)
        if (field.edit == watched)
            return &field;
    return nullptr;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    const CounterField* field = CounterFieldOf(watched);
    if (field == nullptr)
        return QMainWindow::eventFilter(watched, event);

    if (event->type() == QEvent::KeyPress) {
        const QString typed = TypedCharacters(*static_cast<QKeyEvent*>(event));
        // Keys that type nothing, such as the arrows, fall through to the field's usual handling.
        if (!typed.isEmpty()) {
            DeliverTypedCharacters(*field, typed);
            return true; // accepted characters are inserted already
        }
    } else if (event->type() == QEvent::InputMethod) {
        // What an input method commits is typed too, character by character.
        auto* input = static_cast<QInputMethodEvent*>(event);
        if (!input->commitString().isEmpty()) {
            DeliverTypedCharacters(*field, input->commitString());
            // The field still receives the event, to update its composition, but finds nothing
            // left to insert a second time.
            input->setCommitString(QString());
        }
    } else if (event->type() == QEvent::FocusOut) {
        // Opening a menu or switching to another window leaves the text alone, even when it is
        // empty.
        if (FocusMovesWithinWindow(*static_cast<QFocusEvent*>(event), *field->edit))
            (this->*field->exit)();
    }
    return false;
}

// Runs the field's key handler on each typed character and inserts those it lets through, as the
// field would have.
void TForm1::DeliverTypedCharacters(const CounterField& field, const QString& typed)
{
    // The key is a copy that the handler may set to null. Each one is judged against the text as
    // the previous ones left it: with "12" in the field and no selection, "345" adds the 3 and
    // drops the 4 and 5.
    for (QChar key : typed) {
        (this->*field.keyPress)(key);
        if (!key.isNull())
            field.edit->insert(QString(key));
    }
}
