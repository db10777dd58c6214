// The words of the "Generate" command: what the user reads for each outcome of the file layer,
// pinned in one table, on Linux and on Windows alike.
#include "BackupFilePlatform.h"
#include "BackupFixtures.h"
#include "BackupGeneration.h"
#include "WorkFolder.h"

#include <QTest>

#include <exception>
#include <stdexcept>

// Lets a table column and QFETCH carry an exception_ptr, which is not one of Qt's built-in
// meta-types.
Q_DECLARE_METATYPE(std::exception_ptr)

class TestBackupGeneration : public TWorkFolderTest
{
    Q_OBJECT

private slots:
    void cleanup();

    void saysWhatHappened_data();
    void saysWhatHappened();
};

// Qt Test runs this slot by name after each row, a failed one too. It takes the place of the base
// class's cleanup, which therefore has to be called explicitly.
void TestBackupGeneration::cleanup()
{
    // MakeTheLayerThrow changes state that outlives the row: on Windows, an entry in the table of
    // system calls. Left in place, it would make later rows throw as well.
    RestoreTheCalls();
    TWorkFolderTest::cleanup();
}

namespace {

// Wraps the failure without throwing it, so that a row can hold it until the layer is made to
// throw it. An empty systemText means that the system gave no words.
std::exception_ptr Failure(TBackupFailure kind, const char* path, const char* systemText = "")
{
    return std::make_exception_ptr(EBackupError(kind, path, systemText));
}

} // namespace

void TestBackupGeneration::saysWhatHappened_data()
{
    QTest::addColumn<std::exception_ptr>("thrown"); // by the file layer; none: it wrote the image
    QTest::addColumn<QString>("text");

    using enum TBackupFailure;
    // Both values go in through a single arg call, so a percent sign and digit inside a path would
    // not be taken for a placeholder.
    const auto creation = [](const char* path, const char* reason) {
        return QString::fromUtf8("Error generating : Impossible de créer le fichier \"%1\". %2")
            .arg(QString::fromUtf8(path), QString::fromUtf8(reason));
    };
    QTest::newRow("written, and no path said")
        << std::exception_ptr() << "File successfully generated";
    QTest::newRow("cannot create, POSIX")
        << Failure(CannotCreate, "/home/player/DATA.BIN", "Permission denied")
        << creation("/home/player/DATA.BIN", "Permission denied");
    QTest::newRow("cannot create, Windows' line end and full stop")
        << Failure(CannotCreate, R"(C:\Games\DATA.BIN)", "Access is denied.\r\n")
        << creation(R"(C:\Games\DATA.BIN)", "Access is denied");
    QTest::newRow("cannot create, French, accents")
        << Failure(CannotCreate, R"(C:\Jeux\Sauvegardes é\DATA.BIN)", "Accès refusé.\r\n")
        << creation(R"(C:\Jeux\Sauvegardes é\DATA.BIN)", "Accès refusé");
    QTest::newRow("cannot create, Japanese, ideographic full stop")
        << Failure(CannotCreate, R"(C:\ゲーム\DATA.BIN)", "アクセスが拒否されました。\r\n")
        << creation(R"(C:\ゲーム\DATA.BIN)", "アクセスが拒否されました");
    // From the end, the line break, the spaces, the ASCII stop and the ideographic stop must all
    // go, in whatever order they are mixed.
    QTest::newRow("stops of both kinds and spaces")
        << Failure(CannotCreate, "/g/DATA.BIN", "拒否されました。 . \r\n")
        << creation("/g/DATA.BIN", "拒否されました");
    // Trimming must end at the first character that is neither stop nor space, so the two stops
    // before the last word survive.
    QTest::newRow("a full stop inside stays")
        << Failure(CannotCreate, "/g/DATA.BIN", "1.2。拒否\r\n")
        << creation("/g/DATA.BIN", "1.2。拒否");
    // With no reason to add, the text still ends with the full stop and space that would precede
    // it.
    QTest::newRow("without the system's words")
        << Failure(CannotCreate, "DATA.BIN", "") << creation("DATA.BIN", "");
    QTest::newRow("in use, in the words users know where the system has none")
        << Failure(InUse, "/home/player/DATA.BIN")
        << creation("/home/player/DATA.BIN", "The process cannot access the file because it is "
                                             "being used by another process");
    QTest::newRow("in use, in the system's words")
        << Failure(InUse, R"(C:\Games\DATA.BIN)",
                   "Le processus ne peut pas accéder au fichier.\r\n")
        << creation(R"(C:\Games\DATA.BIN)", "Le processus ne peut pas accéder au fichier");
    // The exception does carry a path and a system text; the expected words show that both are
    // dropped for this kind of failure.
    QTest::newRow("write failed: no path, no system text")
        << Failure(WriteFailed, "/home/player/DATA.BIN", "No space left on device")
        << "Error generating : Erreur d'écriture dans le flux";
    QTest::newRow("another failure: its own message")
        << std::make_exception_ptr(std::runtime_error("out of memory"))
        << "Error generating : out of memory";
    // An int does not derive from std::exception and has no message, so only a catch-all handler
    // can turn it into words.
    QTest::newRow("something not an exception at all")
        << std::make_exception_ptr(42) << "Error generating : Unknown error";
}

void TestBackupGeneration::saysWhatHappened()
{
    QFETCH(std::exception_ptr, thrown);
    QFETCH(QString, text);
    // A null pointer marks the success row: the layer is left alone and really writes. It must not
    // be passed on, since rethrowing a null exception_ptr is undefined.
    if (thrown)
        MakeTheLayerThrow(thrown);
    QCOMPARE(QString::fromStdString(GenerateBackup(WindowDefaults())), text);
    // The image was written exactly when the text says so.
    QCOMPARE(QFile::exists("DATA.BIN"), !thrown);
}

QTEST_GUILESS_MAIN(TestBackupGeneration)
#include "tst_backupgeneration.moc"
