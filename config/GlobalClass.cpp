#include "config/GlobalClass.h"

#include "config/MiddleLayer.h"
#include "log/TextLog.h"

#include <QFontDatabase>
#include <QGuiApplication>

std::shared_ptr<GlobalClass> GlobalClass::GetInstance()
{
    static std::shared_ptr<GlobalClass> instance = std::make_shared<GlobalClass>();
    return instance;
}

GlobalClass::GlobalClass() : pMiddleLayer(std::make_shared<MiddleLayer>())  // starts the diagnostic log
{
    hLogEvent = std::make_unique<Event>(false, false);

    // The icon font is registered, so forms and style sheets may name its
    // family ("FontAwesome"); nothing keeps a QFont of it. Registration needs
    // a GUI application.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QFontDatabase::addApplicationFont(":/style/font/fontawesome-webfont.ttf");
}

GlobalClass::~GlobalClass()
{
    pMiddleLayer.reset();
}

QByteArray GlobalClass::GetTimeText() const
{
    return GetTimeTextNow();
}

void GlobalClass::WriteTextLog(const QByteArray& dir, const QByteArray& text) const
{
    WriteDailyTextLog(dir, text);
}
