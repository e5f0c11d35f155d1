// Fingerprints of staged image sets: the staging folder's SHA256SUMS is one
// that sha256sum itself accepts, the set's fingerprint is the hash of that
// manifest, and a release manifest in the operator's folder is enforced.

#include "ImageFixture.h"

#include "burn/ImageBurnLogic.h"
#include "burn/ImageFingerprint.h"

#include <QProcess>
#include <QTranslator>
#include <QtTest>

using namespace fixture;

namespace {

const QString kStaging = QStringLiteral("eMMC:正在对镜像文件进行检测，请稍等...");
const QString kMismatch = QStringLiteral("eMMC:镜像文件%1的SHA256SUMS检测不一致，请重新拷贝镜像");
const QString kListedMissing = QStringLiteral("eMMC:SHA256SUMS中的文件%1不存在");
const QString kBadLine = QStringLiteral("eMMC:SHA256SUMS第%1行无效");

// Runs a program in a folder; its exit code, with its output in pOut.
int Run(const QString& strDir, const QString& strProgram, const QStringList& args, QByteArray* pOut = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(strDir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(strProgram, args);
    if (!p.waitForFinished(60000))
        return -1;
    if (pOut)
        *pOut = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

using Msg = QPair<QString, bool>;

} // namespace

class TestFingerprint : public QObject
{
    Q_OBJECT

private slots:
    void stagedManifestPassesSha256sum();
    void releaseManifest_data();
    void releaseManifest();
    void manifestFormat();
    void messagesInEnglish();
};

void TestFingerprint::stagedManifestPassesSha256sum()
{
    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);
    // Names sha256sum must escape or quote, and a file of several blocks.
    WriteFile(src + "/with space,comma.txt", "a");
    WriteFile(src + "/back\\slash.bin", "b");
    WriteFile(src + "/中文说明.txt", "c");
    QByteArray big(9 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 131 % 251);
    WriteFile(src + "/big.subimg.001", big);

    ImageBurnLogic logic(tool.Tool());
    QVERIFY(logic.CheckAndStage(src, tool.Images(), false));
    QByteArray out;
    QCOMPARE(Run(tool.Staging(), "sha256sum", {"--strict", "-c", "SHA256SUMS"}, &out), 0);
    // Every staged file is listed, the manifest itself is not.
    const QStringList staged = FileNames(tool.Staging());
    QCOMPARE(out.count(": OK\n"), staged.size() - 1);
    QVERIFY(staged.contains("SHA256SUMS"));

    // The fingerprint is the hash of the manifest.
    QVERIFY(Run(tool.Staging(), "sha256sum", {"SHA256SUMS"}, &out) == 0);
    QCOMPARE(logic.SetFingerprint().toLatin1(), out.left(64));

    // The same set staged again has the same fingerprint; a changed file
    // changes it.
    const QString first = logic.SetFingerprint();
    QVERIFY(logic.CheckAndStage(src, tool.Images(), false));
    QCOMPARE(logic.SetFingerprint(), first);
    WriteFile(src + "/notes.txt", "new");
    QVERIFY(logic.CheckAndStage(src, tool.Images(), false));
    QVERIFY(logic.SetFingerprint() != first);
    QVERIFY(!logic.SetFingerprint().isEmpty());
}

void TestFingerprint::releaseManifest_data()
{
    QTest::addColumn<QString>("change");    // what happens after the release manifest was made
    QTest::addColumn<QString>("message");   // empty: accepted
    QTest::newRow("untouched") << "" << "";
    QTest::newRow("image altered") << "alter" << kMismatch.arg("rootfs.subimg");
    QTest::newRow("listed file removed") << "remove" << kListedMissing.arg("notes.txt");
    QTest::newRow("list names a folder path") << "path" << kListedMissing.arg("../outside.subimg");
    QTest::newRow("garbage line") << "garbage" << kBadLine.arg(4);
    QTest::newRow("extra file not listed") << "extra" << "";
}

void TestFingerprint::releaseManifest()
{
    QFETCH(QString, change);
    QFETCH(QString, message);

    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);
    WriteFile(src + "/notes.txt", "release notes");
    // The release manifest as a package maker makes it, with sha256sum.
    QByteArray manifest;
    QCOMPARE(Run(src, "sha256sum", {"uboot.subimg", "notes.txt", "./rootfs.subimg"}, &manifest), 0);
    WriteFile(src + "/SHA256SUMS", manifest);

    // A good staging before, which a refusal before the copy leaves alone.
    const QString good = tool.Outside("good");
    MakeStandardSet(good);
    ImageBurnLogic logic(tool.Tool());
    QVERIFY(logic.CheckAndStage(good, tool.Images(), false));

    if (change == "alter") {
        QFile f(src + "/rootfs.subimg");
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(1024 * 1024);
        f.write("X");
    } else if (change == "remove") {
        QVERIFY(QFile::remove(src + "/notes.txt"));
    } else if (change == "path") {
        WriteFile(tool.Outside("") + "/outside.subimg", "o");
        WriteFile(src + "/SHA256SUMS", manifest + QByteArray(64, 'a') + "  ../outside.subimg\n");
    } else if (change == "garbage") {
        WriteFile(src + "/SHA256SUMS", manifest + "not a manifest line\n");
    } else if (change == "extra") {
        WriteFile(src + "/extra.subimg.1", "x");
    }

    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    const bool ok = logic.CheckAndStage(src, tool.Images(), false);
    QCOMPARE(ok, message.isEmpty());
    if (ok) {
        QVERIFY(!logic.SetFingerprint().isEmpty());
        // The staging folder holds its own manifest, which lists every file.
        QCOMPARE(Run(tool.Staging(), "sha256sum", {"--strict", "-c", "SHA256SUMS"}), 0);
        QVERIFY(ReadFile(tool.Staging() + "/SHA256SUMS").contains("emmc_image_list"));
        return;
    }
    const QList<Msg> msgs = Messages(spy);
    QVERIFY(!msgs.isEmpty());
    QCOMPARE(msgs.last(), Msg(message, false));
    QVERIFY(logic.SetFingerprint().isEmpty());
    if (change == "alter") {
        // Refused after the copy: no manifest vouches for the staged files.
        QVERIFY(!QFileInfo::exists(tool.Staging() + "/SHA256SUMS"));
    } else {
        // Refused before anything was touched.
        QVERIFY(!msgs.contains(Msg(kStaging, false)));
        QCOMPARE(Run(tool.Staging(), "sha256sum", {"--strict", "-c", "SHA256SUMS"}), 0);
    }
}

void TestFingerprint::manifestFormat()
{
    using namespace fingerprint;
    const QByteArray h(64, 'b');
    QCOMPARE(BuildManifest({{"a b", h}, {"x\\y", h}, {"l\nf", h}}),
             h + "  a b\n\\" + h + "  x\\\\y\n\\" + h + "  l\\nf\n");
    const Parsed p = ParseManifest("# comment\n\n" + h + " *bin.img\r\n\\" + h + "  x\\\\y\n" + h.toUpper() + "  ./u\n");
    QCOMPARE(p.iBadLine, 0);
    QCOMPARE(p.lstOrder, (QStringList{"bin.img", "x\\y", "u"}));
    QCOMPARE(p.mapHashes.value("u"), h);
    QCOMPARE(ParseManifest(h.left(63) + "   x\n").iBadLine, 1);
    QCOMPARE(ParseManifest(h + "  \n").iBadLine, 1);
    QCOMPARE(ParseManifest("\\" + h + "  bad\\q\n").iBadLine, 1);
    QCOMPARE(Sha256Hex("abc"), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

void TestFingerprint::messagesInEnglish()
{
    QTranslator tr;
    QVERIFY(tr.load(":/style/language/tool_en.qm"));
    for (const QString& s : {kMismatch, kListedMissing, kBadLine}) {
        const QString en = tr.translate("ImageBurnWnd", s.toUtf8().constData());
        QVERIFY2(!en.isEmpty() && en != s, qPrintable(s));
        QVERIFY(en.contains("%1"));
    }
}

QTEST_GUILESS_MAIN(TestFingerprint)
#include "tst_fingerprint.moc"
