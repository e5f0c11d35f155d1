// The compiled-in resources and the two translation tables.

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QRawFont>
#include <QSet>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

namespace {
// Checks the images, fonts, style sheet and compiled translations built into the program, partly
// against fixed values and partly against the .ts files in the source tree. ReadTs() turns such a
// file into a flat list in file order. The tests use these lists to compare the two languages
// entry by entry, to look up the same texts in the .qm files and to see whether the embedded font
// has their characters. The tests do not depend on each other's order.
struct Message
{
    // Context and source text together are the key under which Qt looks up a translation; the same
    // source may stand in several contexts.
    QString strContext;
    QString strSource;
    QString strTranslation;
};

// A file that cannot be opened gives an empty list, like a file without messages. tablesMatch() is
// the test that insists on filled tables.
QList<Message> ReadTs(const QString& path)
{
    QList<Message> lst;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return lst;
    QXmlStreamReader xml(&f);
    QString strContext;
    Message msg;
    // atEnd() also becomes true on an XML error, so a damaged file ends the loop and gives the
    // messages read up to that point.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        // A context's name comes before its messages, so it is kept and used for the messages that
        // follow until the next name.
        if (xml.name() == QLatin1String("name"))
            strContext = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            msg = Message{strContext, xml.readElementText(), QString()};
        else if (xml.name() == QLatin1String("translation")) {
            // The translation closes a message, so it is added here and relies on the source
            // having been read before. An empty translation element is added too, with an empty
            // text.
            msg.strTranslation = xml.readElementText();
            lst.append(msg);
        }
    }
    return lst;
}

QString TsPath(const char* lang)
{
    // The macro has to be a string literal, as it is joined with the rest of the path at compile
    // time. The source tree must be there when the test runs.
    return QStringLiteral(TARVO_SOURCE_DIR "/resources/language/tool_%1.ts").arg(lang);
}
}

class TestResources : public QObject
{
    Q_OBJECT
private slots:
    void images_data()
    {
        QTest::addColumn<QString>("strPath");
        // The sizes have to be listed in ascending order, because images() sorts what it has read
        // before comparing.
        QTest::addColumn<QList<int>>("lstSizes");
        QTest::newRow("main") << ":/style/image/main.ico" << QList<int>{128};
        QTest::newRow("minimise") << ":/style/image/titlemini.png" << QList<int>{12};
        QTest::newRow("maximise") << ":/style/image/titlemax.png" << QList<int>{12};
        QTest::newRow("close") << ":/style/image/titleclose.png" << QList<int>{12};
        QTest::newRow("monitor") << ":/style/image/monitor.ico" << QList<int>{16, 32, 48};
        QTest::newRow("hub") << ":/style/image/hub.ico" << QList<int>{32};
        QTest::newRow("port") << ":/style/image/port.ico" << QList<int>{32};
        QTest::newRow("usb") << ":/style/image/usb.ico" << QList<int>{32};
    }
    void images()
    {
        QFETCH(QString, strPath);
        QFETCH(QList<int>, lstSizes);
        QImageReader reader(strPath);
        QCOMPARE(reader.imageCount(), lstSizes.size());
        QList<int> lstRead;
        for (int i = 0; i < lstSizes.size(); ++i) {
            // The reader already stands on the first image, so it jumps just for the later ones.
            // Files with a single picture never need to support jumping.
            if (i > 0)
                QVERIFY(reader.jumpToImage(i));
            const QImage img = reader.read();
            QVERIFY2(!img.isNull(), qPrintable(reader.errorString()));
            // The pictures are square, which is why one number per picture is enough in the table.
            QCOMPARE(img.width(), img.height());
            lstRead << img.width();
        }
        std::sort(lstRead.begin(), lstRead.end());
        QCOMPARE(lstRead, lstSizes);
    }

    void fonts_data()
    {
        QTest::addColumn<QString>("strPath");
        QTest::addColumn<QString>("strFamily");
        QTest::newRow("interface") << ":/style/font/NotoSansHans-Medium.otf" << "Noto Sans S Chinese Medium";
        QTest::newRow("icons") << ":/style/font/fontawesome-webfont.ttf" << "FontAwesome";
    }
    void fonts()
    {
        QFETCH(QString, strPath);
        QFETCH(QString, strFamily);
        const int id = QFontDatabase::addApplicationFont(strPath);
        // addApplicationFont() returns -1 for a file that is missing or is no font.
        QVERIFY(id >= 0);
        QCOMPARE(QFontDatabase::applicationFontFamilies(id).value(0), strFamily);
    }

    void interfaceFontCoversTheTexts()
    {
        // Every character of the translation tables is in the embedded font.
        QFile f(":/style/font/NotoSansHans-Medium.otf");
        QVERIFY(f.open(QIODevice::ReadOnly));
        // A raw font knows just its own glyphs. A QFont would quietly take a missing character
        // from another font of the system and hide the gap.
        const QRawFont font(f.readAll(), 12);
        QVERIFY(font.isValid());
        for (const Message& m : ReadTs(TsPath("zh")) + ReadTs(TsPath("en"))) {
            // Goes through UTF-16 units, so the check suits characters up to U+FFFF; anything
            // above would arrive as two halves.
            for (const QChar c : m.strSource + m.strTranslation) {
                // Spaces and control characters such as line feeds need no glyph.
                if (c.unicode() > 0x20)
                    QVERIFY2(font.supportsCharacter(c), qPrintable(QString(c) + " in " + m.strSource));
            }
        }
    }

    void styleSheet()
    {
        QFile f(":/style/blue.css");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString css = QString::fromUtf8(f.readAll());
        for (const char* rule : {"QPushButton#btnMenu_Close:hover", ".QPushButton", "QProgressBar:chunk",
                                 "QHeaderView::section", "QToolTip", "#F9ECC4", "#13AC5E", "#4A9DF8"})
            QVERIFY2(css.contains(rule), rule);
        // The sheet must parse: a widget styled with it keeps working.
        qApp->setStyleSheet(css);
        QVERIFY(qApp->styleSheet() == css);
        // The sheet applies to the whole application, so it is taken off again for the tests that
        // follow.
        qApp->setStyleSheet(QString());
    }

    void tablesMatch()
    {
        const QList<Message> en = ReadTs(TsPath("en"));
        const QList<Message> zh = ReadTs(TsPath("zh"));
        // Without a lower bound two files that could not be read would match, both with 0 entries.
        QVERIFY(en.size() > 90);
        QCOMPARE(zh.size(), en.size());
        QSet<QString> contexts;
        for (int i = 0; i < en.size(); ++i) {
            // Compared by position: both files need the same messages in the same order, not just
            // the same set.
            QCOMPARE(zh[i].strContext, en[i].strContext);
            QCOMPARE(zh[i].strSource, en[i].strSource);
            QCOMPARE(zh[i].strTranslation, zh[i].strSource);   // Chinese maps each text to itself
            QVERIFY(!en[i].strTranslation.isEmpty());
            contexts.insert(en[i].strContext);
        }
        // Qt finds a text under its context, so a context missing here would leave the texts of
        // that class untranslated. The English list is enough, as the loop above has shown both to
        // have the same contexts.
        for (const char* ctx : {"QMainWnd", "TitleGui", "QImageBurnWnd", "ComClientClass", "BurnPathRemindWndClass",
                                "ConfirmQuitWndClass", "ImageBurnLstWndClass", "UsbBootClientLogWndClass", "MainWnd",
                                "ImageBurnWnd", "ComClient", "QObject"})
            QVERIFY2(contexts.contains(ctx), ctx);
    }

    void compiledTables_data()
    {
        QTest::addColumn<QString>("strLang");
        QTest::newRow("English") << "en";
        QTest::newRow("Chinese") << "zh";
    }
    void compiledTables()
    {
        // The .qm files in the resources give exactly the .ts translations,
        // spaces and line feeds included.
        QFETCH(QString, strLang);
        QTranslator translator;
        QVERIFY(translator.load(":/style/language/tool_" + strLang + ".qm"));
        for (const Message& m : ReadTs(TsPath(qPrintable(strLang)))) {
            // An entry that is not found comes back empty and is replaced by its source below.
            // That suits the Chinese table, where source and translation are equal; a lost English
            // entry still fails, unless its translation equals its source.
            QString got = translator.translate(m.strContext.toUtf8().constData(), m.strSource.toUtf8().constData());
            if (got.isEmpty())
                got = m.strSource;   // an identical translation may be stored as none
            QCOMPARE(got, m.strTranslation);
        }
    }

    void selectedEnglishEntries_data()
    {
        QTest::addColumn<QString>("strContext");
        QTest::addColumn<QString>("strSource");
        QTest::addColumn<QString>("strEnglish");
        // The spaces around a source text are part of the key, and so are those in the
        // translation: a change of one space makes the lookup fail.
        QTest::newRow("browse") << "QImageBurnWnd" << "  浏览  " << "...";
        QTest::newRow("no devices") << "QImageBurnWnd" << "  未检测到设备  " << "  No Devices Found  ";
        QTest::newRow("language") << "TitleGui" << "中文" << "English";
        QTest::newRow("manual") << "TitleGui" << "/TARVO升级烧写工具使用说明.docx" << "/TARVO Upgrade Tool Manual.docx";
        QTest::newRow("running") << "QObject" << "已有程序在运行!" << "Program has been running!";
        QTest::newRow("tracker") << "ComClient" << "设备 %1-%2 已在USBBOOT模式" << "dev %1-%2 is in UBOOT mode already";
        QTest::newRow("row") << "ComClientClass" << " 详细 " << " Detail ";
        QTest::newRow("hint") << "BurnPathRemindWndClass"
                              << "选择修改路径：则返回主界面重新选择镜像路径，然后点击按钮再次启动镜像烧写。\n选择继续烧写：则直接启动镜像烧写"
                              << "Modify path: return and modify image path, then burn again. \nContinue: burn image directly";
    }
    void selectedEnglishEntries()
    {
        QFETCH(QString, strContext);
        QFETCH(QString, strSource);
        QFETCH(QString, strEnglish);
        QTranslator translator;
        QVERIFY(translator.load(":/style/language/tool_en.qm"));
        // No fallback to the source here: a missing entry gives an empty string and fails, since
        // each expected text has content.
        QCOMPARE(translator.translate(strContext.toUtf8().constData(), strSource.toUtf8().constData()), strEnglish);
    }
};

// Creates a QApplication before the tests run; the fonts, the images and qApp->setStyleSheet()
// need one.
QTEST_MAIN(TestResources)
#include "tst_resources.moc"
