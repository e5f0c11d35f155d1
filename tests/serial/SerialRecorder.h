#pragma once

// Test helpers for the serial tests: a recorder that takes the console
// signals on the test's own thread (queued, as the window thread gets them)
// and a view of the process's port threads.

#include <QDir>
#include <QFile>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>

class SerialRecorder : public QObject
{
    Q_OBJECT
public:
    // In arrival order: "name <port>" and "msg <port> <text>" (the text is
    // left out when bKeepText is false).
    QStringList lstEvents;
    bool bKeepText = true;
    // The text of all messages so far, run together.
    QString strAll;

    void Clear()
    {
        lstEvents.clear();
        strAll.clear();
        bKeepText = true;
    }

    QString Text(const QString& strPort) const
    {
        QString strText;
        const QString strPrefix = QStringLiteral("msg ") + strPort + QLatin1Char(' ');
        for (const QString& strEvent : lstEvents)
            if (strEvent.startsWith(strPrefix))
                strText += strEvent.mid(strPrefix.size());
        return strText;
    }
    int Messages(const QString& strPort) const
    {
        return lstEvents.filter(QRegularExpression(QStringLiteral("^msg ") + QRegularExpression::escape(strPort) + QLatin1Char(' '))).size();
    }
    int Names(const QString& strPort) const
    {
        return lstEvents.count(QStringLiteral("name ") + strPort);
    }

public slots:
    void OnName(QString strComName) { lstEvents.append(QStringLiteral("name ") + strComName); }
    void OnMsg(QString strComName, QString strComMsg)
    {
        strAll += strComMsg;
        lstEvents.append(QStringLiteral("msg ") + strComName + QLatin1Char(' ') + (bKeepText ? strComMsg : QString()));
    }

};

// Names of the port threads of this process ("COM <port>", cut to the 15
// characters a thread name may have). A thread that has just been waited for
// may linger here for a moment while the system takes it down.
inline QStringList ComThreads()
{
    QStringList lst;
    const QDir dir(QStringLiteral("/proc/self/task"));
    for (const QString& strTask : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(dir.filePath(strTask + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QString strName = QString::fromUtf8(comm.readAll()).trimmed();
        if (strName.startsWith(QLatin1String("COM ")))
            lst.append(strName);
    }
    lst.sort();
    return lst;
}

inline QString ComThreadName(const QString& strPort)
{
    return (QStringLiteral("COM ") + strPort).left(15);
}
