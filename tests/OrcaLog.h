// What the Orca screen reader says that it spoke, read from its debug log as the log grows.
#pragma once

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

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
    const QStringList& Spoken()
    {
        static const QRegularExpression utterance(
            "SPEECH OUTPUT: '(.*)'(?: voice=\\S+)? ?(?:\\{.*\\})?$");
        if (!log_.isOpen())
            return spoken_;
        QByteArray lines = unfinishedLine_ + log_.readAll();
        const qsizetype lastEnd = lines.lastIndexOf('\n');
        unfinishedLine_ = lines.mid(lastEnd + 1);
        lines.truncate(lastEnd + 1);
        for (const QByteArray& line : lines.split('\n')) {
            const QRegularExpressionMatch match = utterance.match(QString::fromUtf8(line));
            if (match.hasMatch())
                spoken_ << match.captured(1);
        }
        return spoken_;
    }

    // Whether the fragments were spoken in this order from utterance `from` on, each within one
    // utterance; `end` then tells where the last one was heard, just after its utterance.
    bool HeardInOrder(qsizetype from, const QStringList& fragments, qsizetype& end)
    {
        const QStringList& spoken = Spoken();
        qsizetype utterance = from, at = 0;
        for (const QString& fragment : fragments) {
            for (; utterance < spoken.size(); ++utterance, at = 0) {
                const qsizetype found = spoken[utterance].indexOf(fragment, at);
                if (found >= 0) {
                    at = found + fragment.size();
                    break;
                }
            }
            if (utterance == spoken.size())
                return false;
        }
        end = fragments.isEmpty() ? from : utterance + 1;
        return true;
    }

    // The utterances read so far from `from` on, a quoted line each.
    QString Listed(qsizetype from) const
    {
        QString listed;
        for (qsizetype i = from; i < spoken_.size(); ++i)
            listed += "\n  '" + spoken_[i] + "'";
        return listed;
    }

private:
    QFile log_;
    QByteArray unfinishedLine_;
    QStringList spoken_;
};
