// Boot-loader sets and the chip type: the eight files and their order, the
// flat staging into the images folder, the chip table and the check worker.

#include "ImageFixture.h"

#include "burn/ImageBurnLogic.h"

#include <QtTest>

using namespace fixture;

namespace {

using Msg = QPair<QString, bool>;

// The %1 takes the name of one file. Tests compare the whole message, so this text must match the
// one sent by the logic character for character.
const QString kMissing = QStringLiteral("UBoot路径无效，未包含%1文件");

// The order counts as well as the names: checkOrder expects the first missing file in this
// sequence to be the one reported. The same list drives the creation of the sets and the checks
// after staging.
const QStringList kSetFiles{"gen3_boot_monitor.bin.usb", "06_IMAGE",          "07_IMAGE",
                            "gen3_erom.bin.usb",         "gen3_scs.bin.usb",  "gen3_scs_param.bin.usb",
                            "gen3_sysinit.bin.usb",      "gen3_uboot.bin.usb"};

// A shipped set for the chip in images/UBoot_SDK/UBoot_<chip>, each file
// holding its chip's name so sets can be told apart.
QString MakeSet(const ToolFolder& tool, const QString& strChip)
{
    // The path must agree with the folder column of the chip table. The worker tests never pass a
    // folder; they rely on ApplyChipType arriving at this one.
    const QString dir = tool.Images() + "/UBoot_SDK/UBoot_" + strChip;
    QDir().mkpath(dir);
    // Content is chip and file name, for example "VQ7310:06_IMAGE", so a stale or swapped file
    // shows up on reading.
    for (const QString& f : kSetFiles)
        WriteFile(dir + "/" + f, (strChip + ":" + f).toUtf8());
    return dir;
}

} // namespace

class TestBootLoader : public QObject
{
    Q_OBJECT

private slots:
    void checkOrder_data();
    void checkOrder();
    void stagesFlatWithoutEmptying();
    void failedCopySendsNothing_data();
    void failedCopySendsNothing();
    void closingStopsStaging();
    void chipTable_data();
    void chipTable();
    void applyChipType_data();
    void applyChipType();
    void workerStagesAndReports();
    void workerReportsMissingFile();
};

void TestBootLoader::checkOrder_data()
{
    // Entries in the first column are file names to delete, with two special forms: "*" deletes
    // the whole set folder, and a trailing slash puts a folder in place of the file. An empty
    // second column means the check must pass.
    QTest::addColumn<QStringList>("remove");
    QTest::addColumn<QString>("firstMissing");
    QTest::newRow("complete") << QStringList{} << QString();
    // The removal names the erom file first but 06_IMAGE is expected, so the report follows the
    // fixed file order and stops at the first gap.
    QTest::newRow("erom and 06_IMAGE") << QStringList{"gen3_erom.bin.usb", "06_IMAGE"} << "06_IMAGE";
    QTest::newRow("last only") << QStringList{"gen3_uboot.bin.usb"} << "gen3_uboot.bin.usb";
    QTest::newRow("every file") << kSetFiles << "gen3_boot_monitor.bin.usb";
    QTest::newRow("folder missing") << QStringList{"*"} << "gen3_boot_monitor.bin.usb";
    QTest::newRow("file is a folder") << QStringList{"07_IMAGE/"} << "07_IMAGE";
}

void TestBootLoader::checkOrder()
{
    QFETCH(QStringList, remove);
    QFETCH(QString, firstMissing);

    ToolFolder tool;
    const QString set = MakeSet(tool, "VQ7330");
    for (const QString& f : remove) {
        if (f == "*") {
            QVERIFY(QDir(set).removeRecursively());
        } else if (f.endsWith('/')) {
            // chopped(1) turns "07_IMAGE/" into "07_IMAGE". The file has to go first, because
            // mkdir fails on a name that exists.
            QVERIFY(QFile::remove(set + "/" + f.chopped(1)));
            QVERIFY(QDir().mkdir(set + "/" + f.chopped(1)));
        } else {
            QVERIFY(QFile::remove(set + "/" + f));
        }
    }

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    // The true argument selects the boot-loader branch. A complete set passes silently; otherwise
    // exactly one message is expected, even when all eight files are gone.
    QCOMPARE(logic.CheckImageSet(set, true), firstMissing.isEmpty());
    if (firstMissing.isEmpty())
        QVERIFY(spy.isEmpty());
    else
        QCOMPARE(Messages(spy), (QList<Msg>{{kMissing.arg(firstMissing), false}}));
    // The boot-loader branch neither counts images nor touches the item list.
    logic.UpdateImageFiles(set, true);
    QCOMPARE(logic.ImageFileCount(), 0);
    QVERIFY(logic.ImageItems().isEmpty());
}

void TestBootLoader::stagesFlatWithoutEmptying()
{
    ToolFolder tool;
    const QString set = MakeSet(tool, "VQ7310");
    // This file is not one of the eight, yet it must be staged too: the copy takes the plain files
    // at the top of the set folder. The subfolder and the hidden file below must be left out.
    WriteFile(set + "/extra.cfg", "extra");
    QDir().mkpath(set + "/sub");
    WriteFile(set + "/sub/deep.bin", "deep");
    WriteFile(set + "/.hidden", "hidden");

    // What the images folder already holds: the staged eMMC set, a file of a
    // previous chip and a read-only file of the same name as one in the set.
    QDir().mkpath(tool.Staging());
    WriteFile(tool.Staging() + "/a.subimg", "image");
    WriteFile(tool.Images() + "/old_chip_only.bin", "old");
    WriteFile(tool.Images() + "/06_IMAGE", "previous chip");
    // Without write permission the old file cannot simply be opened and overwritten by an ordinary
    // user, so staging has to replace it. Root ignores the permission, so under root this step
    // proves less.
    QVERIFY(QFile::setPermissions(tool.Images() + "/06_IMAGE", QFileDevice::ReadOwner));
    // A link of the same name is replaced, not written through.
    const QString outside = tool.Outside("x") + "/target";
    WriteFile(outside, "outside");
    QVERIFY(QFile::link(outside, tool.Images() + "/07_IMAGE"));

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    // The trailing slash is deliberate input: the source folder must be accepted with or without
    // it. Success sends no message here; the success text is seen only in the worker test.
    QVERIFY(logic.CheckAndStage(set + "/", tool.Images(), true));
    QVERIFY(spy.isEmpty());

    for (const QString& f : kSetFiles) {
        // Checked apart from the content, because reading follows links and would return the right
        // bytes even if the copy had gone through the link to the outside file.
        QVERIFY(!QFileInfo(tool.Images() + "/" + f).isSymLink());
        QCOMPARE(ReadFile(tool.Images() + "/" + f), ("VQ7310:" + f).toUtf8());
    }
    QCOMPARE(ReadFile(tool.Images() + "/extra.cfg"), QByteArray("extra"));
    // Files that the new set does not contain survive, which is what separates this staging from
    // one that empties the folder first.
    QCOMPARE(ReadFile(tool.Images() + "/old_chip_only.bin"), QByteArray("old"));
    QCOMPARE(ReadFile(tool.Staging() + "/a.subimg"), QByteArray("image"));
    QCOMPARE(ReadFile(outside), QByteArray("outside"));
    QVERIFY(!QFileInfo::exists(tool.Images() + "/sub"));
    QVERIFY(!QFileInfo::exists(tool.Images() + "/deep.bin"));
    QVERIFY(!QFileInfo::exists(tool.Images() + "/.hidden"));
}

void TestBootLoader::failedCopySendsNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("unreadable source file") << "unreadable";
    QTest::newRow("folder in the way") << "folder";
}

void TestBootLoader::failedCopySendsNothing()
{
    QFETCH(QString, how);

    ToolFolder tool;
    const QString set = MakeSet(tool, "VQ7350");
    if (how == "unreadable") {
        // The link leads to an existing file, so the presence check passes, but reading it from
        // the start fails. That moves the failure into the copy itself, and it works for root too,
        // unlike removed read permission.
        QFile::remove(set + "/gen3_scs.bin.usb");
        QVERIFY(QFile::link("/proc/self/mem", set + "/gen3_scs.bin.usb"));
    } else {
        // The inner folder keeps the obstacle non-empty, so a plain rmdir could not clear it. It
        // must still be there after the failure.
        QDir().mkpath(tool.Images() + "/gen3_scs.bin.usb/keep");
    }

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    // A missing file would have produced a message; the empty spy shows that the set check passed
    // and that a failed copy is reported by the return value alone.
    QVERIFY(!logic.CheckAndStage(set, tool.Images(), true));
    QVERIFY(spy.isEmpty());
    // Copied as far as it got, in name order regardless of case.
    QCOMPARE(ReadFile(tool.Images() + "/gen3_erom.bin.usb"), QByteArray("VQ7350:gen3_erom.bin.usb"));
    // With gen3_scs.bin.usb failing, gen3_erom sorts before it and is already staged, while
    // gen3_sysinit sorts after it and must never be reached. Earlier copies are not rolled back.
    QVERIFY(!QFileInfo::exists(tool.Images() + "/gen3_sysinit.bin.usb"));
    if (how == "folder")
        QVERIFY(QFileInfo(tool.Images() + "/gen3_scs.bin.usb/keep").isDir());
    else
        QVERIFY(!QFileInfo::exists(tool.Images() + "/gen3_scs.bin.usb"));
}

void TestBootLoader::closingStopsStaging()
{
    ToolFolder tool;
    const QString set = MakeSet(tool, "VQ7350");
    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    logic.SetClosing(true);
    // Staging is called directly, without the set check. The closing flag must stop it before the
    // first file, and 06_IMAGE sorts first, so its absence shows that nothing was copied.
    QVERIFY(!logic.StageBootLoaderSet(set, tool.Images()));
    QVERIFY(spy.isEmpty());
    QVERIFY(!QFileInfo::exists(tool.Images() + "/06_IMAGE"));
}

void TestBootLoader::chipTable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    QTest::newRow("VQ7310") << 0 << "VQ7310" << 0xB2 << "/UBoot_SDK/UBoot_VQ7310" << "选择VQ7310成功";
    QTest::newRow("VQ7330") << 1 << "VQ7330" << 0xB0 << "/UBoot_SDK/UBoot_VQ7330" << "选择VQ7330成功";
    QTest::newRow("VQ7350") << 2 << "VQ7350" << 0xB1 << "/UBoot_SDK/UBoot_VQ7350" << "选择VQ7350成功";
}

void TestBootLoader::chipTable()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(int, productId);
    QFETCH(QString, folder);
    QFETCH(QString, message);

    // The index is the position in the table, so reordering the table changes what a stored chip
    // index means.
    const ImageBurnLogic::ChipType& chip = ImageBurnLogic::ChipTable().at(static_cast<size_t>(index));
    QCOMPARE(QString::fromLatin1(chip.pszName), name);
    QCOMPARE(chip.iProductId, productId);
    QCOMPARE(QString::fromLatin1(chip.pszFolder), folder);
    QCOMPARE(QString::fromUtf8(chip.pszMessage), message);

    ToolFolder tool;
    ImageBurnLogic logic(tool.Tool());
    // Read before a chip is chosen: the vendor id does not depend on the index, while the product
    // id below does.
    QCOMPARE(logic.VendorId(), 0x06CB);
    logic.SetChipIndex(index);
    QCOMPARE(int(logic.ChipIndex()), index);
    QCOMPARE(logic.ProductId(), productId);
}

void TestBootLoader::applyChipType_data()
{
    // The start column is the chip index set before the three flags are applied, and the last
    // column is the index expected afterwards.
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("b7310");
    QTest::addColumn<bool>("b7330");
    QTest::addColumn<bool>("b7350");
    QTest::addColumn<int>("index");
    QTest::newRow("VQ7310") << 2 << true << false << false << 0;
    QTest::newRow("VQ7330") << 0 << false << true << false << 1;
    QTest::newRow("VQ7350") << 0 << false << false << true << 2;
    QTest::newRow("first checked wins") << 2 << false << true << true << 1;
    QTest::newRow("none checked keeps the chip") << 1 << false << false << false << 1;
    // Index 7 lies outside the three entries. Setting it must do no harm, and the checked flag
    // then selects index 0 as usual.
    QTest::newRow("out of range restore ignored") << 7 << true << false << false << 0;
}

void TestBootLoader::applyChipType()
{
    QFETCH(int, start);
    QFETCH(bool, b7310);
    QFETCH(bool, b7330);
    QFETCH(bool, b7350);
    QFETCH(int, index);

    ToolFolder tool;
    ImageBurnLogic logic(tool.Tool());
    // The source folder stays empty until ApplyChipType sets it; SetChipIndex is called only after
    // this check.
    QVERIFY(logic.BootLoaderSourceFolder().isEmpty());
    logic.SetChipIndex(start);
    logic.ApplyChipType(b7310, b7330, b7350);
    const auto& chip = ImageBurnLogic::ChipTable().at(static_cast<size_t>(index));
    QCOMPARE(int(logic.ChipIndex()), index);
    QCOMPARE(logic.ProductId(), chip.iProductId);
    // This holds for the row with no flag checked as well: the index stays 1, yet the folder is
    // still filled in for VQ7330.
    QCOMPARE(logic.BootLoaderSourceFolder(), tool.Images() + QLatin1String(chip.pszFolder));
}

void TestBootLoader::workerStagesAndReports()
{
    ToolFolder tool;
    MakeSet(tool, "VQ7310");
    MakeSet(tool, "VQ7350");

    ImageBurnLogic logic(tool.Tool());
    // Messages from the worker thread arrive queued, as at the page.
    QList<Msg> got;
    // The context object lives in the test thread, so the lambda runs there and the list needs no
    // lock. It also means that messages arrive only while this thread processes events.
    connect(&logic, &ImageBurnLogic::SendLog, this, [&](const QString& s, bool b) { got.append({s, b}); });
    logic.StartBootLoaderWorker();
    logic.ApplyChipType(false, false, true);
    // The macro runs the event loop while it waits, which delivers the queued message; a plain
    // sleep would not.
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), 1, 20000);
    QCOMPARE(got, (QList<Msg>{{"选择VQ7350成功", true}}));
    // Read right after the message arrives, so success may be announced only once the files are in
    // place.
    QCOMPARE(ReadFile(tool.Images() + "/06_IMAGE"), QByteArray("VQ7350:06_IMAGE"));

    // The worker must serve a second request without being restarted, and replace all eight files
    // of the previous chip.
    logic.ApplyChipType(true, false, false);
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), 2, 20000);
    QCOMPARE(got.at(1), (Msg{"选择VQ7310成功", true}));
    QCOMPARE(logic.ProductId(), 0xB2);
    for (const QString& f : kSetFiles)
        QCOMPARE(ReadFile(tool.Images() + "/" + f), ("VQ7310:" + f).toUtf8());

    // Closing ends the worker without another pass.
    logic.SetClosing(true);
    // The order matters: with the flag already set, this wake must end the loop instead of staging
    // again. After the worker has stopped, processEvents delivers anything still queued, so a
    // stray third message would be counted.
    logic.WakeBootLoaderCheck();
    logic.StopBootLoaderWorker();
    QCoreApplication::processEvents();
    QCOMPARE(got.size(), 2);
}

void TestBootLoader::workerReportsMissingFile()
{
    ToolFolder tool;
    const QString set = MakeSet(tool, "VQ7330");
    QFile::remove(set + "/gen3_sysinit.bin.usb");

    // Declared before the logic object and therefore destroyed after it, so the list still exists
    // while the destructor joins the worker.
    QList<Msg> got;
    ImageBurnLogic logic(tool.Tool());
    connect(&logic, &ImageBurnLogic::SendLog, this, [&](const QString& s, bool b) { got.append({s, b}); });
    logic.StartBootLoaderWorker();
    logic.ApplyChipType(false, true, false);
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), 1, 20000);
    QCOMPARE(got, (QList<Msg>{{kMissing.arg("gen3_sysinit.bin.usb"), false}}));
    // Six of the eight files are found before the gap, but none may be staged: the whole set is
    // checked before the first copy.
    QVERIFY(!QFileInfo::exists(tool.Images() + "/06_IMAGE"));
    // The destructor ends and joins the worker.
}

QTEST_GUILESS_MAIN(TestBootLoader)
#include "tst_bootloader.moc"
