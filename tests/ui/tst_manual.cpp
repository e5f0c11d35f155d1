// The operator's manual: the build puts both documents beside the executable,
// and the title bar's help button hands the one of the current language to the
// desktop's open command (played here by a stand-in that records what it got).

#include "ui/TitleGui.h"
#include "uitestutil.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace uitest;

namespace {
// The desktop's open command as the platform finds it: first in PATH.
QTemporaryDir* FakeOpenDir()
{
    static QTemporaryDir dir;
    return &dir;
}
QString Recorded()
{
    return FakeOpenDir()->filePath("opened.txt");
}
void InstallFakeOpen()
{
    const QString strScript = FakeOpenDir()->filePath("xdg-open");
    QFile f(strScript);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(strScript));
    f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + Recorded().toUtf8() + "'\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", FakeOpenDir()->path().toUtf8() + ":" + qgetenv("PATH"));
}
}

class TestManual : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<AppTranslator> appTr;
    std::unique_ptr<QWidget> wnd;
    TitleGui* pBar = nullptr;

private slots:
    void init()
    {
        QFile::remove(Recorded());
        appTr = std::make_unique<AppTranslator>();
        wnd = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        auto* pLayout = new QVBoxLayout(wnd.get());
        pBar = new TitleGui(wnd.get());
        pLayout->addWidget(pBar);
        wnd->show();
        QVERIFY(QTest::qWaitForWindowExposed(wnd.get()));
    }
    void cleanup()
    {
        wnd.reset();
        appTr.reset();
    }

    void manualsAreBuiltBesideTheExecutable_data()
    {
        QTest::addColumn<QString>("strFile");
        QTest::newRow("Chinese") << "TARVO升级烧写工具使用说明.docx";
        QTest::newRow("English") << "TARVO Upgrade Tool Manual.docx";
    }
    void manualsAreBuiltBesideTheExecutable()
    {
        QFETCH(QString, strFile);
        const QByteArray doc = ReadFile(ToolDir() + "/" + strFile);
        // A Word document: a zip archive with the text and three pictures.
        QVERIFY(doc.startsWith("PK\x03\x04"));
        QVERIFY(doc.contains("word/document.xml"));
        QCOMPARE(doc.count("word/media/"), 6);   // each picture in a local and a central header
    }

    void helpOpensTheManualOfTheLanguage_data()
    {
        QTest::addColumn<int>("iLanguage");
        QTest::addColumn<QString>("strFile");
        QTest::newRow("Chinese") << int(LANGUAGE_ZH) << "/TARVO升级烧写工具使用说明.docx";
        QTest::newRow("English") << int(LANGUAGE_EN) << "/TARVO Upgrade Tool Manual.docx";
    }
    void helpOpensTheManualOfTheLanguage()
    {
        QFETCH(int, iLanguage);
        QFETCH(QString, strFile);
        appTr->Switch(LANGUAGE(iLanguage));
        QVERIFY(QFile::exists(ToolDir() + strFile));
        pBar->findChild<QPushButton*>("btnMenu_Help")->click();
        QTRY_VERIFY(!ReadFile(Recorded()).isEmpty());
        const QList<QByteArray> lines = ReadFile(Recorded()).trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        QCOMPARE(QUrl::fromEncoded(lines.first()).toLocalFile(), ToolDir() + strFile);
    }
};

int main(int argc, char** argv)
{
    uitest::SetMessagesLocale("zh_CN.UTF-8");
    InstallFakeOpen();
    QApplication app(argc, argv);
    RegisterLanguageMetaType();
    GlobalClass::GetInstance();
    TestManual tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_manual.moc"
