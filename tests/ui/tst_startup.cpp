// What start-up gives the windows for the whole run: the style over the user's, the user's
// colours, the design fonts, the icon; and with them captions that show whole and windows that
// keep their designed sizes, at every scale and with every style.
#include "WindowPlatform.h"
#include "WindowTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>

#include <algorithm>

class TestStartup : public TWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void iconAtEverySize();
    void baseStyleSuitsThePlatform();
    void controlsUseTheDesignFont();
    void captionsAreWhole();
    void windowsKeepAtLeastTheirDesignedSize();
};

void TestStartup::initTestCase()
{
    // The style that -style or QT_STYLE_OVERRIDE named is there to be overridden.
    const QString style = qEnvironmentVariable("DORVAK_TEST_STYLE");
    if (!style.isEmpty())
        QCOMPARE(qApp->style()->name(), style.toLower());
    const QPalette userPalette = QApplication::palette();
    TWindowTest::initTestCase();
    // Message boxes keep the font that Windows gives them, from the start; elsewhere they take
    // the windows' own.
    QCOMPARE(QFontInfo(QApplication::font("QMessageBox")).family(), MessageFace());
    // The colours stay those of the user's scheme, a dark style's included.
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Base,
                                           QPalette::Text, QPalette::Button, QPalette::Highlight})
        QCOMPARE(QApplication::palette().color(role), userPalette.color(role));
}

void TestStartup::iconAtEverySize()
{
    // The icon at the size of every rendering that the program carries, each that rendering.
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    QList<QSize> iconSizes;
    for (const QString& file : QDir(":/icon").entryList()) {
        const int side = file.section(u'-', 1).chopped(4).toInt();
        QVERIFY2(file == QString("MAINICON-%1.png").arg(side), qPrintable(file));
        iconSizes << QSize(side, side);
    }
    std::ranges::sort(iconSizes, {}, &QSize::width);
    // A window is offered the sizes up to 64 pixels, as X11 sends all it is offered at every
    // start; the larger renderings are drawn when asked for, as at 128 on a 2x screen.
    const QList<QSize> offered = {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48),
                                  QSize(64, 64)};
    QCOMPARE(icon.availableSizes(), offered);
    const QList<QSize> drawnWhenAsked = {QSize(128, 128), QSize(256, 256)};
    QCOMPARE(iconSizes, offered + drawnWhenAsked);
    for (const QSize size : iconSizes) {
        const QImage expected = QImage(QString(":/icon/MAINICON-%1.png").arg(size.width()))
                                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(
            icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            expected);
    }
    QCOMPARE(icon.pixmap(QSize(20, 20), 1.0).size(), QSize(20, 20)); // made from the 24
}

void TestStartup::baseStyleSuitsThePlatform()
{
    // Under the classic check-box metrics: on Windows the platform's own style, which the layout
    // was made for; elsewhere Fusion, whatever style the user named.
    const auto* style = qobject_cast<const QProxyStyle*>(form1_->style());
    QVERIFY(style != nullptr && style->baseStyle() != nullptr);
    QCOMPARE(style->baseStyle()->name(), BaseStyleName());
    QCOMPARE(style->pixelMetric(QStyle::PM_IndicatorWidth), 13);
}

void TestStartup::controlsUseTheDesignFont()
{
    for (const QString& bitmapFace : BitmapFacesBeside()) {
        QVERIFY(QFontDatabase::hasFamily(bitmapFace));
        QVERIFY(!QFontDatabase::isSmoothlyScalable(bitmapFace));
    }
    const QString expected = DesignFace();
    QVERIFY(QFontDatabase::isSmoothlyScalable(expected));
    for (QWidget* window : Windows()) {
        QCOMPARE(QFontInfo(window->font()).family(), expected);
        for (const QWidget* control : window->findChildren<QWidget*>()) {
            const QFontInfo font(control->font());
            QVERIFY2(font.family() == expected,
                     qPrintable(control->objectName() + ": " + font.family()));
            // At the size asked for: a bitmap face would have drawn a size of its own.
            QVERIFY2(qAbs(font.pointSizeF() - control->font().pointSizeF()) < 0.5,
                     qPrintable(control->objectName() + ": " + QString::number(font.pointSizeF())));
        }
    }
}

void TestStartup::captionsAreWhole()
{
    form2_->show();
    form3_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form3_));
    for (QWidget* window : Windows()) {
        for (QWidget* control : window->findChildren<QWidget*>()) {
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
                const QRect contents =
                    box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
                QVERIFY2(metrics.horizontalAdvance(box->text()) <= contents.width(),
                         qPrintable(name));
                QVERIFY2(metrics.height() <= box->height(), qPrintable(name));
            } else if (auto* label = qobject_cast<QLabel*>(control);
                       label && !label->text().isEmpty()) {
                QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->contentsRect().width(),
                         qPrintable(name));
            } else if (auto* button = qobject_cast<QPushButton*>(control)) {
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
                const int left = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
                QVERIFY2(left + metrics.horizontalAdvance("888") <= field->width() - left,
                         qPrintable(name));
            }
        }
    }
}

void TestStartup::windowsKeepAtLeastTheirDesignedSize()
{
    form2_->show();
    form3_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form3_));
    const struct
    {
        QWidget* window;
        QSize designed; // below the frame, and for the main window with its menu bar
    } windows[] = {{form1_, MainWindowClientSize + QSize(0, form1_->menuBar()->height())},
                   {form2_, AboutSize},
                   {form3_, HowToSize}};
    QCOMPARE(form1_->centralWidget()->size(), MainWindowClientSize);
    for (const auto& [window, designed] : windows) {
        QCOMPARE(window->size(), designed);
        window->resize(designed / 2);
        QCOMPARE(window->size(), designed);
        window->resize(designed + QSize(40, 30)); // larger is allowed
        QCOMPARE(window->size(), designed + QSize(40, 30));
    }
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
