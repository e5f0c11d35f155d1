// Settings file: reading rules, defaults, the exact written form and bad files.
#include "config/XmlClass.h"
#include "tests/BoundedRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Expected bytes of a settings file that holds only defaults, tabs and attribute order included.
// The bad-file tests cut it to 120 bytes: the first five lines take 103 bytes, so the cut ends
// right after vid="1739, inside an open attribute value but after a complete language element of
// 0.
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

// Gives an empty array both for a file that does not open and for an empty one, so comparing the
// result with non-empty text also catches a missing file.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Returns void because QVERIFY and QCOMPARE leave a function with a plain return. A failure here
// is recorded, but only this helper ends: the calling test runs on. The file is closed, and so
// flushed, before the caller goes on.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// The body goes in unescaped, so a row can pass broken markup or raw bytes on purpose.
QByteArray Doc(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n" + body + "</root>\n";
}

// A folder that takes no new file, holding a file that stays writable. Root
// ignores permission bits, so with root the folder stays root's and the file
// goes to the unprivileged user RunUnprivileged runs as.
constexpr uid_t kNobody = 65534;

// Call it after the file is written, since a locked folder may refuse new files. False means a
// step failed and the folder may be only partly prepared.
bool LockFolderKeepFile(const QString& strFolder, const QString& strFile)
{
    // QTemporaryDir makes its folder for the owner alone. With 0755 the unprivileged user can
    // enter it and reach the file, yet cannot create, rename or remove entries.
    if (::geteuid() == 0) {
        return ::chmod(QFile::encodeName(strFolder).constData(), 0755) == 0
            && ::chown(QFile::encodeName(strFile).constData(), kNobody, kNobody) == 0
            && ::chmod(QFile::encodeName(strFile).constData(), 0644) == 0;
    }
    // Read and enter, but no write: the owner can still open the existing file, while a new
    // temporary file or a rename in the folder is refused.
    return ::chmod(QFile::encodeName(strFolder).constData(), 0500) == 0;
}

// QTemporaryDir can remove its contents only when the folder is writable again. The tests call
// this before their checks, because a failing check returns at once.
void UnlockFolder(const QString& strFolder)
{
    ::chmod(QFile::encodeName(strFolder).constData(), 0700);
}

// Runs fn where permission bits count: directly for a normal user, in a child
// process switched to an unprivileged user for root. Returns fn's result, or
// -1 when the child could not be run.
int RunUnprivileged(const std::function<int()>& fn)
{
    // In the forked case fn works on a copy of the memory, so changes it makes to captured
    // variables never reach the test. Pass results out through the return value or through files.
    if (::geteuid() != 0)
        return fn();
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // The order matters: groups and group id must change while the process is still root,
        // because after setuid it no longer has the right to do so. Status 100 marks a failed
        // switch, so fn should not return 100 itself.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(100);
        ::_exit(fn());
    }
    int status = 0;
    // A child ended by a signal has no exit status and gives -1, so a crash inside fn fails the
    // caller's comparison with 0.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    // Only the low eight bits of fn's result survive an exit: 3 comes back as 3, but 256 would
    // come back as 0.
    return WEXITSTATUS(status);
}

} // namespace

// Qt Test runs the private slots on one object, and a slot whose name ends in _data supplies the
// rows for the slot it is named after. The tests share one folder, so each uses file names of its
// own.
class TestSettings : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so files stay from one test to the next. Tests that lock a
    // folder make a separate one.
    QTemporaryDir dir;
    std::string Path(const char* name = "InitPara.xml") const
    {
        return (dir.path() + "/" + name).toLocal8Bit().toStdString();
    }

private slots:
    // Each row pairs a file with the values expected after reading it. A value that does not parse
    // or fit falls back to its own default without spoiling the rest of the file.
    void readCases_data()
    {
        QTest::addColumn<QByteArray>("content");   // empty: no file at all
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("vid0");
        QTest::addColumn<int>("chip0");

        // With a count of 0 the two device columns are not checked. A missing file gives no
        // devices at all, while a readable file without a device section, as in the next row,
        // gives one default device.
        QTest::newRow("no file") << QByteArray() << 0 << 0 << 0 << 0;
        QTest::newRow("language only") << Doc("<language>1</language>") << 1 << 1 << 1739 << 0;
        // devcnt sets the length of the list: dev0 comes from the file, and the two entries
        // without an element are filled with defaults.
        QTest::newRow("devcnt 3, dev0 only")
            << Doc("<language>0</language><emmcburn><devcnt>3</devcnt>"
                   "<dev0 vid=\"12\" chiptype=\"2\"/></emmcburn>")
            << 0 << 3 << 12 << 2;
        // The count wins over the elements present: dev0 is there, but the list stays empty.
        QTest::newRow("devcnt 0") << Doc("<emmcburn><devcnt>0</devcnt><dev0 vid=\"5\"/></emmcburn>") << 0 << 0 << 0 << 0;
        QTest::newRow("trailing space") << Doc("<language>1 </language>") << 1 << 1 << 1739 << 0;
        QTest::newRow("surrounding white space") << Doc("<language>\n\t1\n</language>") << 1 << 1 << 1739 << 0;
        QTest::newRow("leading zero") << Doc("<language>01</language>") << 1 << 1 << 1739 << 0;
        // From here to the fraction row the text is not a whole number from 0 to 255, so the
        // language is 0. A wrapped -1 would show up as 255.
        QTest::newRow("minus one") << Doc("<language>-1</language>") << 0 << 1 << 1739 << 0;
        QTest::newRow("256") << Doc("<language>256</language>") << 0 << 1 << 1739 << 0;
        QTest::newRow("word") << Doc("<language>one</language>") << 0 << 1 << 1739 << 0;
        QTest::newRow("fraction") << Doc("<language>1.0</language>") << 0 << 1 << 1739 << 0;
        // Both values are just too large for their fields. Cut to 16 and 8 bits they would become
        // 0 and 44; the expected 1739 and 0 show that the defaults are used instead.
        QTest::newRow("vid out of range")
            << Doc("<emmcburn><devcnt>1</devcnt><dev0 vid=\"65536\" chiptype=\"300\"/></emmcburn>")
            << 0 << 1 << 1739 << 0;
        // 65535 is the largest vid that fits, and white space around attribute values is accepted
        // as it is around element text.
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

        // The row name becomes the file name, so no row finds a file left by an earlier one. The
        // "no file" row depends on this.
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
            // With several devices the last one must equal the defaults, as no row describes it.
            // With a single device the entry is compared with itself, which always holds.
            QCOMPARE(list.back(), list.size() > 1 ? DevCfg() : list.back());
        }
    }

    // The file written from defaults is exactly the shipped default file.
    void defaultFileByteExact()
    {
        // The language is left unset, so the 0 in the written file is the value a new object
        // starts with.
        XmlClass xml;
        xml.SetDevCfg({DevCfg()});
        const std::string path = Path("default.xml");
        xml.WriteXml(path);
        QCOMPARE(ReadAll(QString::fromStdString(path)), QByteArray(kDefaultFile));

        // Comparing the shipped file with the same constant ties three things together: a change
        // to the writer's format, the defaults or the shipped file needs the other two to follow.
        QFile shipped(QStringLiteral(TARVO_SOURCE_DIR "/resources/config/InitPara.xml"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        QCOMPARE(shipped.readAll(), QByteArray(kDefaultFile));
    }

    // Writing builds the file anew from the values held in memory rather than editing the old
    // text, so only what the reader understood survives: vid 7 stays, the unknown element and
    // attribute go.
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
        // Only the first of the three spaces is written as a character reference; the other two
        // stay literal. All three must come back on reading.
        QTest::newRow("only spaces") << QByteArray("   ") << QByteArray("imagepath=\"&#32;  \"");
        QTest::newRow("chinese") << QByteArray("/镜像/目录") << QByteArray("imagepath=\"/镜像/目录\"");
    }

    // Checks the text in the file as well as the value read back. A round trip alone would pass if
    // writer and reader shared the same escaping mistake.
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
        // The cut still contains a complete language element of 0, so a reader that applied values
        // before finding the error would change the language.
        QTest::newRow("truncated") << QByteArray(kDefaultFile).left(120);
        QTest::newRow("unclosed attribute") << Doc("<emmcburn><dev0 vid=\"1/></emmcburn>");
        // The length is given because the data starts with a zero byte; without it the array would
        // end there and be empty. Three bytes, six for the tag and two more make 11.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe<root>\x01\x02", 11);
        QTest::newRow("latin1 path") << Doc("<emmcburn><devcnt>1</devcnt><dev0 imagepath=\"/d/\xe9\xe8\"/></emmcburn>");
        // A million open elements would exhaust the stack of a parser, or of a tree clean-up, that
        // recurses once per level.
        QTest::newRow("deep nesting") << Doc(QByteArray("<a>").repeated(1000000) + QByteArray("</a>").repeated(1000000));
        QTest::newRow("huge") << Doc(QByteArray("<x>") + QByteArray(20 * 1024 * 1024, 'y') + "</x>");
    }

    void badFiles()
    {
        QFETCH(QByteArray, content);
        const std::string path = Path("bad.xml");
        WriteAll(QString::fromStdString(path), content);
        XmlClass xml;
        // Set to 1, not the initial 0, so that a reset to the default during a failed read is
        // noticed.
        xml.SetLanguage(1);
        xml.ReadXml(path);
        // Either read (a well-formed but odd file) or stopped: never a crash,
        // and a failed read leaves the language as it was.
        if (xml.GetDevCfg().empty())
            QCOMPARE(xml.GetLanguage(), 1);
    }

    // A file that is there but cannot be read as settings is kept aside as
    // <file>.bad before anything can overwrite it, and noted once.
    void badFileKeptAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("malformed") << "malformed";
        QTest::newRow("fifo") << "fifo";          // an open would wait for a writer for ever
        QTest::newRow("folder") << "folder";
        QTest::newRow("dangling link") << "dangling link";
    }

    void badFileKeptAside()
    {
        QFETCH(QString, kind);
        const QString path = dir.path() + "/aside-" + kind + ".xml";
        const QByteArray malformed = QByteArray(kDefaultFile).left(120);
        if (kind == "malformed")
            WriteAll(path, malformed);
        else if (kind == "fifo")
            QVERIFY(bounded::MakeFifo(path));
        else if (kind == "folder")
            QVERIFY(QDir().mkdir(path));
        else
            QVERIFY(QFile::link(dir.path() + "/nowhere", path));

        XmlClass xml;
        xml.SetLanguage(1);
        const std::string strPath = path.toLocal8Bit().toStdString();
        // The time limit turns a read that blocks on the fifo into a failed test instead of a run
        // that hangs.
        QVERIFY2(bounded::ReturnsWithin(10000, [&] { xml.ReadXml(strPath); }, {path}), "the read waited");
        QCOMPARE(xml.GetLanguage(), 1);
        QVERIFY(xml.GetDevCfg().empty());

        const QFileInfo aside(path + ".bad");
        // exists() follows links and is false for a dangling one, so the link itself has to be
        // asked for. The same goes for the next check, which proves that the entry was moved and
        // not copied.
        QVERIFY(aside.exists() || aside.isSymLink());
        QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
        if (kind == "malformed")
            QCOMPARE(ReadAll(path + ".bad"), malformed);
        std::string strBad;
        // Starts as false so that the true checked below must come from the call.
        bool bKept = false;
        QVERIFY(xml.TakeBadFileNotice(strBad, bKept));
        QCOMPARE(strBad, strPath);
        QVERIFY(bKept);
        QVERIFY(!xml.TakeBadFileNotice(strBad, bKept));   // once

        // The next write makes a good file; the bad one stays aside.
        xml.SetDevCfg({DevCfg()});
        xml.WriteXml(strPath);
        XmlClass again;
        again.ReadXml(strPath);
        QCOMPARE(again.GetLanguage(), 1);
        QCOMPARE(int(again.GetDevCfg().size()), 1);
        QVERIFY(!again.TakeBadFileNotice(strBad, bKept));
        if (kind == "malformed")
            QCOMPARE(ReadAll(path + ".bad"), malformed);
    }

    // A missing file is the first start, not a bad file.
    void missingFileIsNotBad()
    {
        XmlClass xml;
        xml.ReadXml(Path("never-written.xml"));
        std::string strBad;
        bool bKept = false;
        QVERIFY(!xml.TakeBadFileNotice(strBad, bKept));
        QVERIFY(!QFileInfo::exists(dir.path() + "/never-written.xml.bad"));
    }

    // A settings folder that takes no new file (the temporary file of a
    // replace needs one) with a writable settings file in it: written in place.
    void readOnlyFolderWritesInPlace()
    {
        // A folder of its own, because locking the shared one would break the tests that follow.
        QTemporaryDir sub;
        QVERIFY(sub.isValid());
        const QString path = sub.path() + "/InitPara.xml";
        WriteAll(path, kDefaultFile);
        QVERIFY(LockFolderKeepFile(sub.path(), path));
        const std::string strPath = path.toLocal8Bit().toStdString();
        const int rc = RunUnprivileged([&] {
            XmlClass xml;
            xml.SetLanguage(1);
            xml.SetDevCfg({DevCfg()});
            xml.WriteXml(strPath);
            return 0;
        });
        UnlockFolder(sub.path());
        QCOMPARE(rc, 0);
        // Only the language digit may differ from the default text, which also shows that no old
        // bytes remain behind the new content.
        QCOMPARE(ReadAll(path), QByteArray(kDefaultFile).replace("<language>0<", "<language>1<"));
        // Hidden entries are listed too, so a leftover temporary file with a leading dot would be
        // found.
        QCOMPARE(QDir(sub.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"InitPara.xml"});
    }

    // A bad file that cannot be moved aside (its folder takes no changes) is
    // never overwritten by the defaults.
    void unmovableBadFileNotOverwritten()
    {
        QTemporaryDir sub;
        QVERIFY(sub.isValid());
        const QString path = sub.path() + "/InitPara.xml";
        WriteAll(path, "<root><language>1");
        QVERIFY(LockFolderKeepFile(sub.path(), path));
        const std::string strPath = path.toLocal8Bit().toStdString();
        const int rc = RunUnprivileged([&] {
            XmlClass xml;
            xml.ReadXml(strPath);
            std::string strBad;
            // Starts as true, the opposite of the expected answer, so the false must be set by the
            // call. Status 3 tells a wrong notice apart from the -1 and 100 of RunUnprivileged.
            bool bKept = true;
            if (!xml.TakeBadFileNotice(strBad, bKept) || bKept || strBad != strPath)
                return 3;
            xml.SetDevCfg({DevCfg()});
            // The write goes through the object whose read failed, and it must leave the file
            // alone even though the file itself is writable.
            xml.WriteXml(strPath);
            return 0;
        });
        UnlockFolder(sub.path());
        QCOMPARE(rc, 0);
        QCOMPARE(ReadAll(path), QByteArray("<root><language>1"));
        QVERIFY(!QFileInfo::exists(path + ".bad"));
    }

    void nonUtf8PathKeepsBytes()
    {
        const std::string path = Path("latin1.xml");
        WriteAll(QString::fromStdString(path),
                 Doc("<emmcburn><devcnt>1</devcnt><dev0 imagepath=\"/d/\xe9\"/></emmcburn>"));
        XmlClass xml;
        xml.ReadXml(path);
        QCOMPARE(int(xml.GetDevCfg().size()), 1);
        // The single byte 0xE9 is not valid UTF-8. It must come through unchanged, neither
        // replaced nor turned into the two bytes 0xC3 0xA9.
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
        // A write that fails leaves the values in memory untouched.
        QCOMPARE(xml.GetLanguage(), 1);

        // Empty path: nothing happens.
        xml.WriteXml(std::string());
        // The object still holds one device here, so the empty list checked next shows that even a
        // read with an empty path clears the devices.
        xml.ReadXml(std::string());
        QVERIFY(xml.GetDevCfg().empty());
    }

    // Every field of the first device differs from its default, so one that is not written or not
    // read shows up. The default device after it shows that nothing carries over between entries
    // and that the order is kept.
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

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
