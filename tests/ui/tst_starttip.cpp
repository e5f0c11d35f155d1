// The start-up tip depends on the system's interface language; this program is
// built once for an English and once for a Chinese (PRC) environment.

#include "platform/UiLanguage.h"
#include "ui/MainWnd.h"
#include "uitestutil.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

class TestStartTip : public QObject
{
    Q_OBJECT
private slots:
    void systemLanguageIsRecognised()
    {
        QCOMPARE(IsChinesePrcUiLanguage(), bool(TARVO_TEST_EXPECT_CHINESE));
    }

    void tipAndPaneAtStart_data()
    {
        QTest::addColumn<int>("iLanguage");
        QTest::addColumn<QString>("strTip");
        QTest::newRow("Chinese texts") << int(LANGUAGE_ZH)
            << "温馨提示: 英文操作系统请使用英文镜像路径或按使用说明修改区域设置后使用中文路径,否则会升级或烧写失败!!!";
        QTest::newRow("English texts") << int(LANGUAGE_EN)
            << "Tips: English operating system please use the English path or follow the instructions to modify the "
               "area setting and use the Chinese path, otherwise it will burn fail!!!";
    }
    void tipAndPaneAtStart()
    {
        QFETCH(int, iLanguage);
        QFETCH(QString, strTip);
        uitest::AppTranslator appTr;
        appTr.Switch(LANGUAGE(iLanguage));
        MainWnd wnd(nullptr);
        wnd.show();
        auto* pText = wnd.findChild<QTextEdit*>("objText");
        auto* pPane = wnd.findChild<QWidget*>("objLogWnd");
        QVERIFY(pText && pPane);

        // Anything queued at start is shown before a message queued now.
        wnd.SetInLog("probe", true);
        QTRY_VERIFY(pText->toPlainText().contains("probe"));

        QTextDocument* pDoc = pText->document();
        // The burn page's own start-up messages follow the tip.
        if (TARVO_TEST_EXPECT_CHINESE) {
            QVERIFY(!pText->toPlainText().contains(strTip));
        } else {
            // the tip follows the page's start-up messages, stamped and in red
            int iBlock = -1;
            for (int i = 1; i < pDoc->blockCount() && iBlock < 0; ++i)
                if (pDoc->findBlockByNumber(i).text() == strTip)
                    iBlock = i;
            QVERIFY(iBlock > 0);
            QVERIFY(pDoc->findBlockByNumber(iBlock - 1).text().startsWith("---"));
            QCOMPARE(pDoc->findBlockByNumber(iBlock).charFormat().foreground().color(), QColor(Qt::red));
            QVERIFY(pPane->isVisible());
        }
    }
};

TARVO_UI_TEST_MAIN(TestStartTip, TARVO_TEST_MESSAGES_LOCALE)
#include "tst_starttip.moc"
