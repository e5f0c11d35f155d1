#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One entry of the weighted image item list: an image (or the userdata format
// step) with its progress weight and the file's modification time.
struct ImageItem
{
    QString name;       // image file name, or the userdata device name for the format step
    qint64 weight = 0;  // size in KiB, 50 times that under 1000 KiB; see the image set check
    QString modified;   // "yyyy-MM-dd hh:mm:ss" local time; empty for the format step

    bool operator==(const ImageItem& o) const { return name == o.name && weight == o.weight && modified == o.modified; }
};

Q_DECLARE_METATYPE(ImageItem)
