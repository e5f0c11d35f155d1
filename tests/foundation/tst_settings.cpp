// Settings file: reading rules, defaults, the exact written form and bad files.
#include "config/XmlClass.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kDefaultFile =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<root>\n"
    "\t<language>0</language>\n"
    "\t<emmcburn>\n"
    "\t\t<devcnt>1</devcnt>\n"
    "\t\t<dev0 vid=\"1739\" pid=\"178\" imagepath=\"./images_vq695/eMMCimg/\" "
    "socpath=\"./images_vq695/UBoot_MDK\" mdk=\"0\" chiptype=\"0\" autorst=\"0\"/>\n"
    "\t</emmcburn>\n"
    "</root>\n";

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

QByteArray Doc(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n" + body + "</root>\n";
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::string Path(const char* name = "InitPara.xml") const
    {
        return (dir.path() + "/" + name).toLocal8Bit().toStdString();
    }

private slots:
    void readCases_data()
    {
        QTest::addColumn<QByteArray>("content");   // empty: no file at all
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("vid0");
        QTest::addColumn<int>("chip0");

        QTest::newRow("no file") << QByteArray() << 0 << 0 << 0 << 0;
        QTest::newRow("language only") << Doc("<language>1</language>") << 1 << 1 << 1739 << 0;
        QTest::newRow("devcnt 3, dev0 only")
            << Doc("<language>0</language><emmcburn><devcnt>3</devcnt>"
                   "<dev0 vid=\"12\" chiptype=\"2\"/></emmcburn>")
            << 0 << 3 << 12 << 2;
        QTest::newRow("devcnt 0") << Doc("<emmcburn><devcnt>0</devcnt><dev0 vid=\"5\"/></emmcburn>") << 0 << 0 << 0 << 0;
        QTest::newRow("trailing space") << Doc("<language>1 </language>") << 1 << 1 << 1739 << 0;
        QTest::newRow("surrounding white space") << Doc("<language>\n\t1\n</language>") << 1 << 1 << 1739 << 0;
        QTest::newRow("leading zero") << Doc("<language>01</language>") << 1 << 1 << 1739 << 0;
        QTest::newRow("minus one") << Doc("<language>-1</language>") << 0 << 1 << 1739 << 0;
        QTest::newRow("256") << Doc("<language>256</language>") << 0 << 1 << 1739 << 0;
        QTest::newRow("word") << Doc("<language>one</language>") << 0 << 1 << 1739 << 0;
        QTest::newRow("fraction") << Doc("<language>1.0</language>") << 0 << 1 << 1739 << 0;
        QTest::newRow("vid out of range")
            << Doc("<emmcburn><devcnt>1</devcnt><dev0 vid=\"65536\" chiptype=\"300\"/></emmcburn>")
            << 0 << 1 << 1739 << 0;
        QTest::newRow("vid with spaces")
            << Doc("<emmcburn><devcnt>1</devcnt><dev0 vid=\" 65535 \" chiptype=\" 1\"/></emmcburn>")
            << 0 << 1 << 65535 << 1;
        QTest::newRow("devcnt 255 of defaults")
            << Doc("<emmcburn><devcnt>255</devcnt></emmcburn>") << 0 << 255 << 1739 << 0;
    }

    void readCases()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, language);
        QFETCH(int, count);
        QFETCH(int, vid0);
        QFETCH(int, chip0);

        const std::string path = Path(QTest::currentDataTag());
        if (!content.isEmpty())
            WriteAll(QString::fromStdString(path), content);

        XmlClass xml;
        xml.ReadXml(path);
        QCOMPARE(xml.GetLanguage(), language);
        const auto list = xml.GetDevCfg();
        QCOMPARE(int(list.size()), count);
        if (count > 0) {
            QCOMPARE(int(list[0].usVid), vid0);
            QCOMPARE(int(list[0].ucChipType), chip0);
            QCOMPARE(list.back(), list.size() > 1 ? DevCfg() : list.back());
        }
    }

    // The file written from defaults is exactly the shipped default file.
    void defaultFileByteExact()
    {
        XmlClass xml;
        xml.SetDevCfg({DevCfg()});
        const std::string path = Path("default.xml");
        xml.WriteXml(path);
        QCOMPARE(ReadAll(QString::fromStdString(path)), QByteArray(kDefaultFile));

        QFile shipped(QStringLiteral(TARVO_SOURCE_DIR "/resources/config/InitPara.xml"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        QCOMPARE(shipped.readAll(), QByteArray(kDefaultFile));
    }

    void writeDropsCommentsAndExtras()
    {
        const std::string path = Path("extras.xml");
        WriteAll(QString::fromStdString(path),
                 Doc("<!-- operator note --><language>0</language><extra>x</extra>"
                     "<emmcburn><devcnt>1</devcnt><dev0 vid=\"7\" foo=\"bar\"/></emmcburn>"));
        XmlClass xml;
        xml.ReadXml(path);
        xml.SetLanguage(1);
        xml.WriteXml(path);
        const QByteArray out = ReadAll(QString::fromStdString(path));
        QVERIFY(!out.contains("operator note"));
        QVERIFY(!out.contains("extra"));
        QVERIFY(!out.contains("foo"));
        QVERIFY(out.contains("<language>1</language>"));
        QVERIFY(out.contains("vid=\"7\""));
    }

    void specialCharactersRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("imagePath");
        QTest::addColumn<QByteArray>("expectedInFile");
        QTest::newRow("ampersand and quote") << QByteArray("/data/a&b \"x\"/") << QByteArray("imagepath=\"/data/a&amp;b &quot;x&quot;/\"");
        QTest::newRow("angle brackets and apostrophe") << QByteArray("/d/<x>'y'") << QByteArray("imagepath=\"/d/&lt;x&gt;&apos;y&apos;\"");
        QTest::newRow("only spaces") << QByteArray("   ") << QByteArray("imagepath=\"&#32;  \"");
        QTest::newRow("chinese") << QByteArray("/镜像/目录") << QByteArray("imagepath=\"/镜像/目录\"");
    }

    void specialCharactersRoundTrip()
    {
        QFETCH(QByteArray, imagePath);
        QFETCH(QByteArray, expectedInFile);
        const std::string path = Path("special.xml");
        DevCfg cfg;
        cfg.strImagePath = imagePath.toStdString();
        XmlClass writer;
        writer.SetDevCfg({cfg});
        writer.WriteXml(path);
        QVERIFY(ReadAll(QString::fromStdString(path)).contains(expectedInFile));

        XmlClass reader;
        reader.ReadXml(path);
        QCOMPARE(int(reader.GetDevCfg().size()), 1);
        QCOMPARE(QByteArray::fromStdString(reader.GetDevCfg()[0].strImagePath), imagePath);
    }

    // Files that are not ours must never crash the reader; the language keeps its value.
    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not xml") << QByteArray("hello world");
        QTest::newRow("truncated") << QByteArray(kDefaultFile).left(120);
        QTest::newRow("unclosed attribute") << Doc("<emmcburn><dev0 vid=\"1/></emmcburn>");
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe<root>\x01\x02", 11);
        QTest::newRow("latin1 path") << Doc("<emmcburn><devcnt>1</devcnt><dev0 imagepath=\"/d/\xe9\xe8\"/></emmcburn>");
        QTest::newRow("deep nesting") << Doc(QByteArray("<a>").repeated(1000000) + QByteArray("</a>").repeated(1000000));
        QTest::newRow("huge") << Doc(QByteArray("<x>") + QByteArray(20 * 1024 * 1024, 'y') + "</x>");
    }

    void badFiles()
    {
        QFETCH(QByteArray, content);
        const std::string path = Path("bad.xml");
        WriteAll(QString::fromStdString(path), content);
        XmlClass xml;
        xml.SetLanguage(1);
        xml.ReadXml(path);
        // Either read (a well-formed but odd file) or stopped: never a crash,
        // and a failed read leaves the language as it was.
        if (xml.GetDevCfg().empty())
            QCOMPARE(xml.GetLanguage(), 1);
    }

    void nonUtf8PathKeepsBytes()
    {
        const std::string path = Path("latin1.xml");
        WriteAll(QString::fromStdString(path),
                 Doc("<emmcburn><devcnt>1</devcnt><dev0 imagepath=\"/d/\xe9\"/></emmcburn>"));
        XmlClass xml;
        xml.ReadXml(path);
        QCOMPARE(int(xml.GetDevCfg().size()), 1);
        QCOMPARE(xml.GetDevCfg()[0].strImagePath, std::string("/d/\xe9"));
    }

    void unwritableTargetsAreSilent()
    {
        XmlClass xml;
        xml.SetLanguage(1);
        xml.SetDevCfg({DevCfg()});

        // No config folder: nothing is created.
        const QString missing = dir.path() + "/noconfig/InitPara.xml";
        xml.WriteXml(missing.toLocal8Bit().toStdString());
        QVERIFY(!QDir(dir.path() + "/noconfig").exists());

        // A read-only file is left as it is (unless we run with privileges that ignore modes).
        const QString ro = dir.path() + "/readonly.xml";
        WriteAll(ro, "keep");
        QVERIFY(QFile::setPermissions(ro, QFileDevice::ReadOwner));
        xml.WriteXml(ro.toLocal8Bit().toStdString());
        QCOMPARE(ReadAll(ro), QByteArray("keep"));
        QCOMPARE(xml.GetLanguage(), 1);

        // Empty path: nothing happens.
        xml.WriteXml(std::string());
        xml.ReadXml(std::string());
        QVERIFY(xml.GetDevCfg().empty());
    }

    void writtenFileReadsBack()
    {
        DevCfg a;
        a.usVid = 1;
        a.usPid = 65535;
        a.strImagePath = "/img";
        a.strSocPath = "./soc";
        a.ucChipType = 2;
        a.ucMdk = 1;
        a.ucAutoRst = 1;
        XmlClass writer;
        writer.SetLanguage(1);
        writer.SetDevCfg({a, DevCfg()});
        writer.WriteXml(Path("rt.xml"));
        XmlClass reader;
        reader.ReadXml(Path("rt.xml"));
        QCOMPARE(reader.GetLanguage(), 1);
        QCOMPARE(reader.GetDevCfg().size(), size_t(2));
        QVERIFY(reader.GetDevCfg()[0] == a);
        QVERIFY(reader.GetDevCfg()[1] == DevCfg());
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
