#pragma once

// A burn page in a tool folder of its own, on a virtual bench: the fixture of
// the end-to-end tests. Everything below the page is real: the USB boot
// service on libusb, the serial consoles on QSerialPort, the files.

#include "BenchSet.h"
#include "bench/DemoData.h"
#include "bench/VirtualBench.h"
#include "burn/ImageBurnWnd.h"
#include "platform/PortBusy.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace e2e {

constexpr int kWaitMs = 30000;

// The page's messages as they are emitted. Some are emitted on the USB
// service's threads (a QSignalSpy would append to its list there while the
// test reads it on this thread), so the list is kept under a lock.
class LogRecord
{
public:
    explicit LogRecord(ImageBurnWnd* pPage)
    {
        conn = QObject::connect(pPage, &ImageBurnWnd::SendLog, [this](QString strLog, bool) {
            QMutexLocker lock(&mtx);
            lst.append(strLog);
        });
    }
    ~LogRecord() { QObject::disconnect(conn); }
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;

    int count() const
    {
        QMutexLocker lock(&mtx);
        return lst.size();
    }
    void clear()
    {
        QMutexLocker lock(&mtx);
        lst.clear();
    }
    QStringList texts() const
    {
        QMutexLocker lock(&mtx);
        return lst;
    }

private:
    mutable QMutex mtx;
    QStringList lst;
    QMetaObject::Connection conn;
};

class BenchPage
{
public:
    QTemporaryDir dir;
    QString strTool, strImages, strSource;
    std::unique_ptr<bench::VirtualBench> spBench;
    std::unique_ptr<ImageBurnWnd> spPage;
    std::unique_ptr<LogRecord> spLog;   // goes after the page (its threads emit)
    // Size factor of the demo image set in the operator's folder.
    int iImageScale = 1;
    // Runs in the prepared tool folder right before the page is made.
    std::function<void(const QString& strTool)> fnBeforePage;

    // iChip: the stored chip type; the operator's image set is in <tool>/src.
    bool Create(int iChip = 2, int iAutoRst = 0, const QString& strImagePath = "./src")
    {
        strTool = dir.path();
        strImages = strTool + "/images";
        strSource = strTool + "/src";
        QDir().mkpath(strTool + "/config");
        QDir().mkpath(strImages);
        if (!bench::writeShippedBootLoaderSets(strImages) || !bench::writeImageSet(strSource, iImageScale))
            return false;
        QFile f(strTool + "/config/InitPara.xml");
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(Settings(strImagePath, iChip, iAutoRst));
        f.close();

        bench::BenchSettings settings;
        settings.imagesDir = strImages;
        spBench = std::make_unique<bench::VirtualBench>(settings);
        if (!spBench->isValid())
            return false;
        if (fnBeforePage)
            fnBeforePage(strTool);
        spPage = std::make_unique<ImageBurnWnd>(strTool, nullptr);
        spLog = std::make_unique<LogRecord>(spPage.get());
        spPage->StartUsbboot();
        return true;
    }

    void Destroy()
    {
        spPage.reset();   // the product goes before the devices it uses
        spLog.reset();
        spBench.reset();
    }

    template <typename T>
    T* Get(const char* name) const
    {
        return spPage->findChild<T*>(name);
    }
    QString Text(const char* name) const
    {
        if (auto* p = Get<QLabel>(name))
            return p->text();
        if (auto* b = Get<QPushButton>(name))
            return b->text();
        return QString();
    }

    QTreeWidgetItem* Row(int i) const
    {
        return Get<QTreeWidget>("objDevTree")->topLevelItem(0)->child(0)->child(i);
    }
    int RowOf(const QString& strPath) const
    {
        for (int i = 0; i < ImageBurnWnd::kPortRows; ++i)
            if (Row(i)->text(1) == strPath)
                return i;
        return -1;
    }
    bool IsReady(const QString& strPath) const
    {
        const int i = RowOf(strPath);
        return i >= 0 && Row(i)->text(3) == "1";
    }
    int ComCount() const
    {
        const QString s = Text("objComStatus");
        if (s.contains("未检测到串口"))
            return 0;
        QString digits;
        for (QChar c : s)
            if (c.isDigit())
                digits += c;
        return digits.isEmpty() ? -1 : digits.toInt();
    }
    bool LogHas(const QString& text) const
    {
        for (const QString& strLog : spLog->texts())
            if (strLog.contains(text))
                return true;
        return false;
    }

    // A board as the operator adds one: its console first (compare the COM
    // count), then USB-boot mode; returns once its row shows it ready.
    bench::VirtualBoard* AddReadyBoard(const QString& strPath, quint16 pid = 0xB1)
    {
        bench::BoardOptions o;
        o.usbPath = strPath;
        o.productId = pid;
        o.plugged = false;
        bench::VirtualBoard* b = spBench->addBoard(o);
        b->plugConsole();
        // The tool's monitor takes the port (it holds it open) before the
        // board boots, as the operator checks the COM count first.
        if (!WaitFor([&] { return PortBusyProbe().IsBusy(b->consoleLocation(), b->consoleName()); })) {
            Explain(b, "console not counted");
            return nullptr;
        }
        b->plugUsb();
        if (!WaitFor([&] { return IsReady(strPath); })) {
            Explain(b, "board not ready");
            return nullptr;
        }
        return b;
    }

    // What the page and the board show, for a failing wait.
    void Explain(const bench::VirtualBoard* b, const char* what) const
    {
        const QStringList log = spLog->texts();
        qWarning("%s: board %s in state %s, COM status \"%s\", row %d, errors: %s\nlog: %s", what,
                 qPrintable(b->usbPath()), qPrintable(bench::stateName(b->state())),
                 qPrintable(Text("objComStatus")), RowOf(b->usbPath()), qPrintable(b->errors().join("; ")),
                 qPrintable(log.join(" | ")));
    }

    bool WaitFor(const std::function<bool()>& fn, int ms = kWaitMs) const
    {
        return e2e::WaitUntil(fn, ms);
    }

    // Start as the operator does: the button, then the path reminder.
    void ClickStart()
    {
        Get<QPushButton>("StartBurn")->click();
        // The reminder is a window of its own, not a child of the page.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* pStart = w->objectName() == QLatin1String("BurnPathRemindWndClass")
                ? w->findChild<QPushButton*>("objBtnStart") : nullptr;
            if (pStart && pStart->isVisible())
                pStart->click();
        }
    }

    QStringList Results() const
    {
        QStringList out;
        auto* t = Get<QTableWidget>("objOkDevs");
        for (int r = 0; r < t->rowCount(); ++r)
            out << t->item(r, 0)->text() + "=" + t->item(r, 1)->text();
        out.sort();
        return out;
    }

    // The board's eMMC holds exactly the staged set.
    static bool HoldsSet(const bench::VirtualBoard* b, bool bWithDevinfo)
    {
        return e2e::HoldsSet(b, bWithDevinfo);
    }
};

} // namespace e2e
