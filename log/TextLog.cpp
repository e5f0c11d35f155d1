/*
 * Formats the local time and appends text to a file per day, opened anew on each call so the name
 * follows the date.
 */
#include "log/TextLog.h"

#include <QDate>
#include <QFile>
#include <QString>

#include <ctime>

QByteArray GetTimeTextNow()
{
    char buf[64] = {0};
    const std::time_t now = std::time(nullptr);
    std::tm tmLocal{};
#ifdef _WIN32
    localtime_s(&tmLocal, &now);
#else
    localtime_r(&now, &tmLocal);
#endif
    const size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tmLocal);
    return QByteArray(buf, static_cast<int>(n));
}

void WriteDailyTextLog(const QByteArray& dir, const QByteArray& text)
{
    if (text.isEmpty())
        return;
    // The name is joined without a separator, so dir must end with one.
    const QString path = QString::fromLocal8Bit(dir) + QDate::currentDate().toString("yyyy-MM-dd") + ".txt";
    QFile file(path);
    // The folder is not created here; if opening fails, the text is dropped silently.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(text);
#ifdef _WIN32
    file.write("\r\n");
#else
    file.write("\n");
#endif
    file.close();
}
