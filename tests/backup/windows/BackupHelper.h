// Another program for the Windows file tests, backup_helper.exe: it holds a file, or generates.
#pragma once

#include "BackupFixtures.h"

#include <QCoreApplication>
#include <QMap>
#include <QProcess>

// The images that the helper's generations alternate between: Dorvak, English, no ammunition,
// one coin, then two, no option.
inline QList<QByteArray> HelperImages()
{
    return {Bytes(WrittenOutImage("69 69 00 00 00 10 10 00 00 00 00 01 00 00 00", NoOption)),
            Bytes(WrittenOutImage("69 69 00 00 00 10 10 00 00 00 00 02 00 00 00", NoOption))};
}

class THelper
{
public:
    bool Start(const QStringList& arguments, const QByteArray& ready)
    {
        process_.setProgram(QCoreApplication::applicationDirPath() + "/backup_helper.exe");
        // Generating happens in the working folder; holding a file needs no folder of its own,
        // and one that a process is in cannot be removed.
        if (arguments.first() == "hold")
            process_.setWorkingDirectory(QCoreApplication::applicationDirPath());
        process_.setArguments(arguments);
        // Wine now and then loses a process that it has just started, on a busy machine most of
        // all: one that ends before saying a word is started again, and said so.
        for (int attempt = 1;; ++attempt) {
            process_.start();
            const QString line = process_.waitForStarted(30000) ? ReadLine() : QString();
            if (line == ready)
                return true;
            const bool silentEnd = line.isNull() && process_.state() == QProcess::NotRunning;
            qWarning("the helper (%s) said \"%s\" instead of \"%s\"; %s, exit code %d, "
                     "standard error \"%s\"",
                     qPrintable(arguments.join(u' ')), qPrintable(line), ready.constData(),
                     qPrintable(process_.errorString()), process_.exitCode(),
                     process_.readAllStandardError().constData());
            if (!silentEnd || attempt == 3)
                return false;
        }
    }
    // Lets a helper started with "generate COUNT" go, and one "until-told" go or stop.
    void Go() { process_.write("\n"); }
    // What the generations of "generate COUNT" came to, each outcome with how often: "written",
    // or the kind of failure and the path it named.
    QMap<QString, int> Outcomes()
    {
        QMap<QString, int> outcomes;
        for (QString line = ReadLine(); line != "done"; line = ReadLine()) {
            if (line.isNull())
                return {{"(the helper stopped without saying done)", 1}};
            outcomes[line.section(u' ', 1)] += line.section(u' ', 0, 0).toInt();
        }
        return outcomes;
    }
    void Kill()
    {
        process_.kill();
        process_.waitForFinished(30000);
    }
    void Release()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(30000))
            Kill();
    }
    ~THelper()
    {
        if (process_.state() != QProcess::NotRunning)
            Kill();
    }

private:
    QString ReadLine()
    {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(60000))
                return {};
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

    QProcess process_;
};
