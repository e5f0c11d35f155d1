/*
 * Keeps one geometry connection on whichever screen is primary and moves it when the application
 * reports a new one.
 */
#include "platform/ScreenWatch.h"

#include <QGuiApplication>
#include <QScreen>

ScreenWatch::ScreenWatch(QObject* parent) : QObject(parent)
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    connect(app, &QGuiApplication::primaryScreenChanged, this, [this](QScreen* pScreen) {
        Follow(pScreen);
        emit PrimaryScreenChanged();
    });
    Follow(QGuiApplication::primaryScreen());
}

void ScreenWatch::Follow(QScreen* pScreen)
{
    // Without this, a screen that is no longer primary would still raise the signal.
    disconnect(connGeometry);
    if (pScreen)
        connGeometry = connect(pScreen, &QScreen::geometryChanged, this, &ScreenWatch::PrimaryScreenChanged);
}
