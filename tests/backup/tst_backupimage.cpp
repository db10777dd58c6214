/*
 * Checks the bytes that BuildBackupImage makes from a set of settings, in memory and without
 * touching a file. Two complete images are compared with worked examples first. The other tests
 * start from the window defaults, change one setting, and look at which bytes moved, so together
 * they pin both the place of each setting tested and its independence from the rest. The data
 * functions supply the settings and the expected offsets or bytes, and the slot of the same name
 * builds the images and compares them.
 */
#include "BackupFixtures.h"
#include "BackupImage.h"

#include <QTest>

#include <climits>

namespace {

// Gives a null string when the images are equal, so comparing the result with QString() makes a
// failure name the first wrong offset instead of just saying that 8192 bytes differ.
QString FirstDifference(const TBackupImage& actual, const TBackupImage& expected)
{
    for (std::size_t i = 0; i < BackupImageSize; ++i)
        if (actual[i] != expected[i])
            return QString::asprintf("byte 0x%04zx is %02X, expected %02X", i, actual[i],
                                     expected[i]);
    return {};
}

} // namespace

class TestBackupImage : public QObject
{
    Q_OBJECT

private slots:
    void buildsWorkedExamples_data();
    void buildsWorkedExamples();
    void storesLow16BitsOfEachCounter_data();
    void storesLow16BitsOfEachCounter();
    void eachChoiceChangesOnlyItsOwnBytes_data();
    void eachChoiceChangesOnlyItsOwnBytes();
};

void TestBackupImage::buildsWorkedExamples_data()
{
    QTest::addColumn<TBackupSettings>("settings");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("window defaults") << WindowDefaults() << Bytes(WindowDefaultsImage());
    QTest::newRow("Quivra, Spanish, 1 2 3, every option")
        << EveryChoiceChanged() << Bytes(EveryChoiceChangedImage());
}

void TestBackupImage::buildsWorkedExamples()
{
    QFETCH(TBackupSettings, settings);
    QFETCH(QByteArray, expected);

    static_assert(std::tuple_size_v<TBackupImage> == 8192);
    TBackupImage expectedImage;
    // The array starts uninitialised and std::copy checks no bounds, so a row's expected bytes
    // must number exactly 8192.
    std::copy(expected.begin(), expected.end(), expectedImage.begin());
    const TBackupImage image = BuildBackupImage(settings);
    QCOMPARE(FirstDifference(image, expectedImage), QString());
}

void TestBackupImage::storesLow16BitsOfEachCounter_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");

    // The low byte is stored first: 999 is 0x03E7 and gives E7 03, while 65536 is 0x10000 and
    // keeps only its two zero bytes.
    QTest::newRow("0") << 0 << 0x00 << 0x00;
    QTest::newRow("999") << 999 << 0xE7 << 0x03;
    QTest::newRow("65535") << 65535 << 0xFF << 0xFF;
    QTest::newRow("65536 drops the high bits") << 65536 << 0x00 << 0x00;
    QTest::newRow("-1 wraps") << -1 << 0xFF << 0xFF;
    QTest::newRow("largest pasted value") << INT_MAX << 0xFF << 0xFF;
    QTest::newRow("smallest value") << INT_MIN << 0x00 << 0x00;
}

void TestBackupImage::storesLow16BitsOfEachCounter()
{
    QFETCH(int, value);
    QFETCH(int, low);
    QFETCH(int, high);

    // The image keeps the counters as ammo 1, coins, ammo 2.
    struct Counter
    {
        // A pointer to member lets one loop set each counter in turn and pair it with its place in
        // the image.
        std::int32_t TBackupSettings::*field;
        std::size_t offset;
    };
    const Counter counters[] = {{&TBackupSettings::AmmoCount1, 0x0009},
                                {&TBackupSettings::CoinCount, 0x000B},
                                {&TBackupSettings::AmmoCount2, 0x000D}};
    for (const Counter& counter : counters) {
        TBackupSettings settings = WindowDefaults();
        settings.*counter.field = value;
        const TBackupImage image = BuildBackupImage(settings);
        QCOMPARE(image[counter.offset], low);
        QCOMPARE(image[counter.offset + 1], high);
        // The other two counters must still hold the default 999, that is E7 03, which catches a
        // value written to the wrong offset or spilling into its neighbour.
        for (const Counter& other : counters) {
            if (other.offset != counter.offset) {
                QCOMPARE(image[other.offset], 0xE7);
                QCOMPARE(image[other.offset + 1], 0x03);
            }
        }
    }
}

void TestBackupImage::eachChoiceChangesOnlyItsOwnBytes_data()
{
    QTest::addColumn<TBackupSettings>("settings");
    // Both ends are inclusive: 0x0029 to 0x002E for the items is six bytes.
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");

    TBackupSettings settings = WindowDefaults();
    settings.Warrior = wQuivra;
    QTest::newRow("Quivra") << settings << 0x0004 << 0x0004;

    // Starting again from the defaults keeps the previous row's choice out of this one.
    settings = WindowDefaults();
    settings.Language = glSpanish;
    QTest::newRow("Spanish") << settings << 0x0002 << 0x0002;

    settings = WindowDefaults();
    settings.AllItems = true;
    QTest::newRow("All items") << settings << 0x0029 << 0x002E;

    settings = WindowDefaults();
    settings.AllAchievements = true;
    QTest::newRow("All achievements") << settings << 0x0066 << 0x00A1;

    settings = WindowDefaults();
    settings.WholeMapRevealed = true;
    QTest::newRow("Whole map revealed") << settings << 0x003E << 0x005D;
}

void TestBackupImage::eachChoiceChangesOnlyItsOwnBytes()
{
    QFETCH(TBackupSettings, settings);
    QFETCH(int, first);
    QFETCH(int, last);

    const TBackupImage base = BuildBackupImage(WindowDefaults());
    const TBackupImage changed = BuildBackupImage(settings);
    for (std::size_t i = 0; i < BackupImageSize; ++i) {
        const bool inside = int(i) >= first && int(i) <= last;
        // Fails in both directions: a byte outside the range that changed, or one inside that did
        // not. Every byte of the range therefore has to differ from the defaults, not just some of
        // them.
        if (inside != (base[i] != changed[i]))
            QFAIL(qPrintable(
                QString::asprintf("byte 0x%04zx %s", i, inside ? "did not change" : "changed")));
    }
}

QTEST_APPLESS_MAIN(TestBackupImage)
#include "tst_backupimage.moc"
