/*
 * Holds the one process-wide object that owns the middle layer, a log event and the icon font, and
 * forwards time and daily-log calls to the text log functions.
 */
#include "app/GlobalClass.h"

#include "app/MiddleLayer.h"
#include "log/TextLog.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

std::shared_ptr<GlobalClass> GlobalClass::GetInstance()
{
    // The local static is built on the first call, once even if threads race; callers get shared
    // ownership of that same object.
    static std::shared_ptr<GlobalClass> instance = std::make_shared<GlobalClass>();
    return instance;
}

GlobalClass::GlobalClass()
    : pMiddleLayer(std::make_shared<MiddleLayer>())   // starts the diagnostic log
{
    hLogEvent = std::make_unique<Event>(false, false);

    // Font registration needs a GUI application; without one the default font stays.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // A failed load returns id -1, which yields no families, so fontIcon keeps its default.
        const int id = QFontDatabase::addApplicationFont(":/style/font/fontawesome-webfont.ttf");
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            fontIcon = QFont(families.first());
    }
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
