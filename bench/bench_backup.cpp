/*
 * Times a backup at three depths: filling a bare image, building one in memory, and a whole
 * generation that writes its file.
 */
#include "BackupGeneration.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

class BenchBackup : public QObject
{
    Q_OBJECT

private slots:
    void fillFloor();
    void buildImage();
    void generateFile();
};

// The floor: the least any builder must do is write 8192 bytes.
void BenchBackup::fillFloor()
{
    TBackupImage image;
    QBENCHMARK
    {
        std::memset(image.data(), 0xFF, image.size());
        asm volatile("" : : "r"(image.data()) : "memory");
    }
}

void BenchBackup::buildImage()
{
    TBackupSettings settings;
    settings.AllItems = settings.WholeMapRevealed = true;
    // The count changes each pass, so no two passes in a row build from the same settings; the
    // empty asm makes the compiler treat the image as read.
    QBENCHMARK
    {
        settings.CoinCount++;
        TBackupImage image = BuildBackupImage(settings);
        asm volatile("" : : "r"(image.data()) : "memory");
    }
}

void BenchBackup::generateFile()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString previous = QDir::currentPath();
    // GenerateBackup takes no path, so the working directory decides where its file goes.
    QVERIFY(QDir::setCurrent(folder.path()));
    TBackupSettings settings;
    // From the second pass on, the file of the pass before is there to be replaced.
    QBENCHMARK
    {
        if (GenerateBackup(settings) != GenerationSuccessText)
            QFAIL("generation failed");
    }
    QDir::setCurrent(previous);
}

QTEST_APPLESS_MAIN(BenchBackup)
#include "bench_backup.moc"
