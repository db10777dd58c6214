// The pictures, TImage: each at its designed size, drawn from the rendering that suits the
// screen's scale, read when first shown, and sitting on the window's colour, dark or light.
#include "Image.h"
#include "Renderings.h"
#include "WindowTest.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QScopeGuard>
#include <QTest>

namespace {

// The scale that the test's screen has: from QT_SCALE_FACTOR, or under wine, which passes no
// QT_ variable, from the pixels per inch that the test set in the prefix.
qreal ExpectedScale()
{
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        return qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
    return qEnvironmentVariable("DORVAK_TEST_DPI", "96").toDouble() / 96;
}

// A dark scheme, as qt6ct's "darker" or a dark GTK theme gives one.
QPalette DarkPalette()
{
    QPalette dark(QColor(0x2d, 0x2d, 0x2d));
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        dark.setColor(group, QPalette::Text, QColor(0xee, 0xee, 0xee));
        dark.setColor(group, QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        dark.setColor(group, QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    }
    dark.setResolveMask(~QPalette::ResolveMask(0)); // every role, not only those set above
    return dark;
}

} // namespace

class TestImage : public TWindowTest
{
    Q_OBJECT

private slots:
    void picturesAreReadWhenFirstShown();
    void picturesAreSharpAtTheScreensScale();
    void picturesSitOnADarkWindow();
};

void TestImage::picturesAreReadWhenFirstShown()
{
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
}

void TestImage::picturesAreSharpAtTheScreensScale()
{
    form2_->show();
    form3_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form3_));
    int pictures = 0;
    for (QWidget* window : Windows()) {
        for (const TImage* image : window->findChildren<TImage*>()) {
            const QString name = window->objectName() + "." + image->objectName();
            const qreal scale = image->devicePixelRatioF();
            const QPixmap pixmap = image->pixmap();
            // The designed size, drawn pixel for pixel on the screen.
            QCOMPARE(pixmap.deviceIndependentSize().toSize(), image->size());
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
    QCOMPARE(pictures, 10);
    QCOMPARE(form1_->devicePixelRatioF(), ExpectedScale());
}

void TestImage::picturesSitOnADarkWindow()
{
    // The scheme is the user's from the start, as a platform theme sets it.
    const QPalette previous = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(previous); });
    QApplication::setPalette(DarkPalette());
    TProgramWindows windows;
    for (QWidget* window : windows.All())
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
        TImage* image = Child<TImage>(window, name);
        QWidget* parent = image->parentWidget();
        const QImage with = parent->grab(image->geometry()).toImage();
        image->hide();
        const QImage behind = parent->grab(image->geometry()).toImage();
        image->show();
        const QString what = window->objectName() + "." + name;
        QVERIFY2(qGray(behind.pixel(0, 0)) < 80, qPrintable(what + ": the window is not dark"));
        const int right = with.width() - 1;
        const int bottom = with.height() - 1;
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
            QVERIFY2(with.pixel(corner) == behind.pixel(corner),
                     qPrintable(QString("%1: corner %2,%3 is %4, the window behind it %5")
                                    .arg(what)
                                    .arg(corner.x())
                                    .arg(corner.y())
                                    .arg(QColor(with.pixel(corner)).name(),
                                         QColor(behind.pixel(corner)).name())));
        }
        QVERIFY2(with != behind, qPrintable(what + ": the picture is not drawn"));
    }
}

QTEST_MAIN(TestImage)
#include "tst_image.moc"
