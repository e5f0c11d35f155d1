#pragma once

#include <QMetaObject>
#include <QObject>

class QScreen;

// Follows the primary screen: emits PrimaryScreenChanged() when its geometry
// changes or another screen becomes the primary one.
class ScreenWatch : public QObject
{
    Q_OBJECT
public:
    explicit ScreenWatch(QObject* parent = nullptr);

signals:
    void PrimaryScreenChanged();

private:
    void Follow(QScreen* pScreen);

    QMetaObject::Connection connGeometry;
};
