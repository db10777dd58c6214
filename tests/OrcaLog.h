// What the Orca screen reader says that it spoke, read from its debug log as the log grows: each
// utterance, and whether it was the echo of a key, spoken while Orca handled the key itself.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

struct TUtterance
{
    QString text;
    bool echo = false;
};

class TOrcaLog
{
public:
    // Whether the log is open, once Orca has made it.
    bool Open(const QString& path)
    {
        if (log_.isOpen())
            return true;
        log_.setFileName(path);
        return log_.open(QIODevice::ReadOnly);
    }

    // The utterances in the order Orca spoke them, read on from where they were left.
    const QList<TUtterance>& Spoken()
    {
        static const QRegularExpression utterance(
            "SPEECH OUTPUT: '(.*)'(?: voice=\\S+)? ?(?:\\{.*\\})?$");
        if (!log_.isOpen())
            return spoken_;
        QByteArray lines = unfinishedLine_ + log_.readAll();
        if (lines.size() > unfinishedLine_.size())
            lastWritten_.start();
        const qsizetype lastEnd = lines.lastIndexOf('\n');
        unfinishedLine_ = lines.mid(lastEnd + 1);
        lines.truncate(lastEnd + 1);
        for (const QByteArray& line : lines.split('\n')) {
            // One event or key at a time; one that failed, speech-dispatcher gone for example,
            // tells of no end.
            if (line.startsWith("vvvvv PROCESS ")) {
                handling_ = true;
                inKey_ = line.startsWith("vvvvv PROCESS ATSPI_KEY");
            } else if (line.startsWith("^^^^^ PROCESS ")) {
                handling_ = inKey_ = false;
            } else if (line.contains("EVENT MANAGER: Queueing "))
                ++queued_;
            else if (line.contains("EVENT MANAGER: Dequeued "))
                --queued_;
            const QRegularExpressionMatch match = utterance.match(QString::fromUtf8(line));
            if (match.hasMatch())
                spoken_.append({match.captured(1), inKey_});
        }
        return spoken_;
    }

    // What Orca said from utterance `from` on, the echoes of keys left out.
    QStringList Said(qsizetype from)
    {
        const QList<TUtterance>& spoken = Spoken();
        QStringList said;
        for (qsizetype i = from; i < spoken.size(); ++i)
            if (!spoken[i].echo)
                said << spoken[i].text;
        return said;
    }

    // Whether Orca echoed a key whose echo has the given words, from utterance `from` on.
    bool Echoed(qsizetype from, const QString& words)
    {
        const QList<TUtterance>& spoken = Spoken();
        return std::any_of(spoken.begin() + from, spoken.end(), [&](const TUtterance& utterance) {
            return utterance.echo && utterance.text.contains(words);
        });
    }

    qsizetype Count() { return Spoken().size(); }

    // Whether Orca has handled every event that it took in, and has written nothing for the
    // given time: what came before has been said.
    bool Idle(int quietMs)
    {
        Spoken();
        return queued_ == 0 && !handling_ && lastWritten_.isValid() &&
               lastWritten_.elapsed() >= quietMs;
    }

    // The utterances read so far from `from` on, a quoted line each, the echoes in brackets.
    QString Listed(qsizetype from) const
    {
        QString listed;
        for (qsizetype i = from; i < spoken_.size(); ++i)
            listed +=
                spoken_[i].echo ? "\n  [" + spoken_[i].text + "]" : "\n  '" + spoken_[i].text + "'";
        return listed;
    }

private:
    QFile log_;
    QByteArray unfinishedLine_;
    QList<TUtterance> spoken_;
    bool inKey_ = false;
    bool handling_ = false; // whether Orca is handling an event or a key
    int queued_ = 0;        // events that Orca took in and has not handled yet
    QElapsedTimer lastWritten_;
};
