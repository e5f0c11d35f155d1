// The burn page's form: start states, texts in both languages, device tree.

#include "burn/ImageBurnWnd.h"
#include "ui/MainWnd.h"
#include "uitestutil.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace uitest;

// Builds a complete main window for each test and checks the burn page found inside it: which
// widgets show, their start states, the device tree and the texts in Chinese and English. Qt Test
// calls init() and cleanup() around each test function and around each data row, so a row works on
// its own window and translator. The tests reach widgets by object name through Get() and Text(),
// which both search below pPage. Language tests switch the translator while the page exists,
// except one that builds a second page after the switch.
class TestBurnPage : public QObject
{
    Q_OBJECT
private:
    // Declared before wnd, so member destruction, which runs in reverse order, also takes the
    // window down before the translator.
    std::unique_ptr<AppTranslator> appTr;
    std::unique_ptr<MainWnd> wnd;
    // Not owned: the page lives in the object tree of wnd. The pointer is valid from init() until
    // cleanup() resets wnd.
    ImageBurnWnd* pPage = nullptr;

    // Finds a descendant by type and object name at any depth. A missing widget ends the whole
    // test program through qFatal, so callers may use the result without a null check. QVERIFY
    // would not work here, because it leaves the function with a plain return and this one has to
    // return a pointer.
    template <class T>
    T* Get(const QString& name)
    {
        T* p = pPage->findChild<T*>(name);
        if (!p)
            qFatal("no widget %s", qPrintable(name));
        return p;
    }
    // Reads the caption of a button or label without the caller knowing which it is. A missing
    // object makes both casts give null, so the placeholder comes back and the failed comparison
    // prints the widget's name.
    QString Text(const QString& name)
    {
        QObject* p = pPage->findChild<QObject*>(name);
        if (auto* b = qobject_cast<QAbstractButton*>(p))
            return b->text();
        if (auto* l = qobject_cast<QLabel*>(p))
            return l->text();
        return QStringLiteral("<no text widget %1>").arg(name);
    }

private slots:
    void init()
    {
        // The translator comes first because the window is handed a pointer to it below.
        appTr = std::make_unique<AppTranslator>();
        wnd = std::make_unique<MainWnd>(nullptr);
        wnd->SetTranslator(appTr->Get());
        // isVisible() is true only if all parents are shown as well, so startVisibility() depends
        // on the window being shown here.
        wnd->show();
        QVERIFY(QTest::qWaitForWindowExposed(wnd.get()));
        pPage = wnd->findChild<ImageBurnWnd*>("objPage0");
        QVERIFY(pPage);
    }
    void cleanup()
    {
        // The window holds the pointer it got from appTr->Get(), so it has to go while the
        // translator still exists.
        wnd.reset();
        appTr.reset();
    }

    void startVisibility_data()
    {
        // The widget name also serves as the row's tag, so a failure report says which widget was
        // wrong.
        QTest::addColumn<QString>("strName");
        QTest::addColumn<bool>("bVisible");
        for (const char* name : {"objChipTypes", "objVQ7310", "objVQ7330", "objVQ7350", "objLabel", "objFilePath",
                                 "BtnBrowse", "objShowList", "objDevTree", "objOkDevs", "groupBox_2", "objSuccessNum",
                                 "objFailedNum", "objSum", "objAdvSet", "objBtnHelp", "objDevStatus", "objComStatus",
                                 "StartBurn"})
            QTest::newRow(name) << QString(name) << true;
        for (const char* name : {"groupBox", "groupBox_3", "StartErase", "objMDKBox", "objCheckDevinfo",
                                 "objCheckAutoRst", "objLabel1", "objLabelRed", "BtnBrowseUboot"})
            QTest::newRow(name) << QString(name) << false;
    }
    void startVisibility()
    {
        QFETCH(QString, strName);
        QFETCH(bool, bVisible);
        // This is effective visibility: a widget inside a hidden group box counts as hidden even
        // if nobody hid the widget itself.
        QCOMPARE(Get<QWidget>(strName)->isVisible(), bVisible);
    }

    void startStates()
    {
        QVERIFY(!Get<QPushButton>("StartBurn")->isEnabled());
        QVERIFY(!Get<QLineEdit>("objFilePath")->isEnabled());
        // No settings file here: the page applies the default record, chip type 0.
        QVERIFY(Get<QRadioButton>("objVQ7310")->isChecked());
        QVERIFY(!Get<QRadioButton>("objVQ7350")->isChecked());
        QVERIFY(!pPage->IsRunning());
        QCOMPARE(Text("objDevStatus"), QString("  未检测到设备  "));
        // No serial port on this empty bench: the count shows in red.
        QTRY_COMPARE(Text("objComStatus"), QString("  未检测到串口  "));
        // This check does not wait. It relies on the retrying comparison above having seen the
        // final text first.
        QVERIFY(Get<QLabel>("objComStatus")->styleSheet().contains("#FF003A"));
        QCOMPARE(Text("objSum"), QString("0"));

        auto* pTable = Get<QTableWidget>("objOkDevs");
        QCOMPARE(pTable->columnCount(), 2);
        QCOMPARE(pTable->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!pTable->verticalHeader()->isVisible());
        QCOMPARE(pTable->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    }

    // The expected shape is one computer, one hub below it and ten ports below the hub. Column 3
    // is hidden from the user, but its text can still be read through the item.
    void deviceTree()
    {
        auto* pTree = Get<QTreeWidget>("objDevTree");
        QCOMPARE(pTree->columnCount(), 4);
        QVERIFY(pTree->isColumnHidden(3));
        QCOMPARE(pTree->headerItem()->text(0), QString("设备信息"));
        QCOMPARE(pTree->headerItem()->text(1), QString("ID"));
        QCOMPARE(pTree->headerItem()->text(2), QString("烧写信息"));
        QCOMPARE(pTree->topLevelItemCount(), 1);
        QTreeWidgetItem* pComputer = pTree->topLevelItem(0);
        QCOMPARE(pComputer->text(0), QString("My Computer"));
        QCOMPARE(pComputer->childCount(), 1);
        QTreeWidgetItem* pHub = pComputer->child(0);
        QCOMPARE(pHub->text(0), QString("RootHub"));
        QCOMPARE(pHub->childCount(), 10);
        for (int i = 0; i < 10; ++i) {
            QTreeWidgetItem* pPort = pHub->child(i);
            // Port names count from 1: child 0 is "Port[1]" and child 9 is "Port[10]".
            QCOMPARE(pPort->text(0), QString("Port[%1]").arg(i + 1));
            QVERIFY(pPort->text(1).isEmpty());
            QCOMPARE(pPort->text(3), QString("0"));
            QVERIFY(!pPort->icon(0).isNull());
        }
        // deviceRowsAre30PixelsHigh() needs this expansion too, since an item under a collapsed
        // parent has an empty rectangle.
        QVERIFY(pComputer->isExpanded() && pHub->isExpanded());
    }

    void deviceRowsAre30PixelsHigh()
    {
        auto* pTree = Get<QTreeWidget>("objDevTree");
        // Walks the items depth first, parents before their children, and ends on a null item.
        QTreeWidgetItemIterator it(pTree);
        int n = 0;
        for (; *it; ++it, ++n)
            QCOMPARE(pTree->visualItemRect(*it).height(), 30);
        // 1 computer + 1 hub + 10 ports = 12. The count also keeps an empty tree from passing, as
        // the loop would then compare nothing.
        QCOMPARE(n, 12);
    }

    void textsInBothLanguages_data()
    {
        // Hidden widgets such as BtnBrowseUboot have rows too, because finding a widget and
        // reading its text do not need it to be visible. Rows with equal texts, such as the
        // counter's "0", show that a language switch leaves that text alone.
        QTest::addColumn<QString>("strName");
        QTest::addColumn<QString>("strChinese");
        QTest::addColumn<QString>("strEnglish");
        QTest::newRow("browse") << "BtnBrowse" << "  浏览  " << "...";
        QTest::newRow("boot-loader browse") << "BtnBrowseUboot" << "浏览" << "...";
        QTest::newRow("success") << "label" << "成功" << "Success";
        QTest::newRow("fail") << "label_3" << "失败" << "Fail";
        QTest::newRow("total") << "label_5" << "总共" << "Total";
        QTest::newRow("counter") << "objSuccessNum" << "0" << "0";
        QTest::newRow("device status") << "objDevStatus" << "  未检测到设备  " << "  No Devices Found  ";
        QTest::newRow("start") << "StartBurn" << "启动烧写" << "Burn";
        QTest::newRow("image path") << "objLabel" << "镜像路径：" << "Image path:";
        QTest::newRow("advanced") << "objAdvSet" << "↓高级设置" << "↓Advance Setup";
        QTest::newRow("chip") << "objVQ7330" << "VQ7330" << "VQ7330";
        QTest::newRow("mdk") << "objCheckMdk" << "MDK UBoot" << "MDK UBoot";
        QTest::newRow("auto reset") << "objCheckAutoRst" << "烧写完自动重启(退出UBoot模式)"
                                    << "Auto reset after burn succeeded(exit UBoot mode)";
    }
    void textsInBothLanguages()
    {
        QFETCH(QString, strName);
        QFETCH(QString, strChinese);
        QFETCH(QString, strEnglish);
        // Three readings cover the start text and both directions of the switch. The browse
        // button, for example, goes from "  浏览  " to "..." and back to "  浏览  ", padding included.
        QCOMPARE(Text(strName), strChinese);
        appTr->Switch(LANGUAGE_EN);
        QCOMPARE(Text(strName), strEnglish);
        appTr->Switch(LANGUAGE_ZH);
        QCOMPARE(Text(strName), strChinese);
    }

    void englishLeavesNoChineseText()
    {
        appTr->Switch(LANGUAGE_EN);
        // The search is recursive and includes hidden widgets, so texts the user cannot see yet
        // are checked as well.
        for (QWidget* w : pPage->findChildren<QWidget*>()) {
            QString text;
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                text = b->text();
            else if (auto* l = qobject_cast<QLabel*>(w))
                text = l->text();
            else if (auto* g = qobject_cast<QGroupBox*>(w))
                text = g->title();
            // Widgets of other kinds leave the text empty. The object name in the message tells
            // which widget kept a Chinese text.
            QVERIFY2(!ContainsCjk(text), qPrintable(w->objectName() + ": " + text));
        }
        // Header texts belong to items rather than to button, label or group box widgets, so the
        // loop above does not reach them.
        auto* pTree = Get<QTreeWidget>("objDevTree");
        QCOMPARE(pTree->headerItem()->text(0), QString("Device List"));
        QCOMPARE(pTree->headerItem()->text(2), QString("Burn Info"));
        auto* pTable = Get<QTableWidget>("objOkDevs");
        QCOMPARE(pTable->horizontalHeaderItem(1)->text(), QString("Result"));
        QVERIFY(Text("objLabel1").startsWith("1. Enter UBOOT mode: \n    1-Press USBBOOT->"));
    }

    void builtInEnglish()
    {
        // A page built while English is in force names its tree columns in English.
        appTr->Switch(LANGUAGE_EN);
        // A second page without a parent, never shown. The queries below call findChild on it
        // directly, because Get() would search the page in the main window.
        ImageBurnWnd page(nullptr);
        auto* pTree = page.findChild<QTreeWidget*>("objDevTree");
        QCOMPARE(pTree->headerItem()->text(0), QString("Device List"));
        QCOMPARE(pTree->headerItem()->text(1), QString("ID"));
        QCOMPARE(pTree->headerItem()->text(2), QString("Burn Info"));
        QCOMPARE(pTree->headerItem()->text(3), QString("Cound Burn"));
        QCOMPARE(page.findChild<QPushButton*>("StartBurn")->text(), QString("Burn"));
    }

    void failedLoadShowsChineseSource()
    {
        // Starting from English makes the fallback visible: the label has to change from "Success"
        // to its Chinese source text.
        appTr->Switch(LANGUAGE_EN);
        QCOMPARE(Text("label"), QString("Success"));
        // A translation file that cannot be loaded leaves the translator empty.
        QVERIFY(!appTr->Get()->load(":/style/language/no_such_file.qm"));
        // Emptying an installed translator only posts a language change event, so the labels are
        // read after this call and not straight after load().
        FlushLanguageChange();
        QCOMPARE(Text("label"), QString("成功"));
        QCOMPARE(Text("BtnBrowse"), QString("  浏览  "));
        // The status labels are not translated texts: they follow the language
        // setting, which is still English.
        QCOMPARE(Text("objDevStatus"), QString("  No Devices Found  "));
    }
};

TARVO_UI_TEST_MAIN(TestBurnPage, "zh_CN.UTF-8")
#include "tst_burnpage.moc"
