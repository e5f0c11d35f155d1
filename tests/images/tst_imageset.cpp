// The eMMC image set: the check of the operator's folder, the image item list
// and its weights, the staging copy and the re-verification at start.

#include "ImageFixture.h"

#include "burn/ImageBurnLogic.h"
#include "tests/BoundedRun.h"

#include <QtTest>

using namespace fixture;

namespace {

// Expected texts are compared whole with what SendLog carries, so a reworded message in
// ImageBurnLogic has to be changed here as well. %1 takes the file name exactly as the list spells
// it.
const QString kMissing = QStringLiteral("eMMC:镜像路径下缺少%1文件");
// The text says 900MB, but the size is judged in whole MiB: the rows of weightsAndSizeLimit accept
// everything below 901 MiB and refuse 901 MiB itself.
const QString kTooBig = QStringLiteral("eMMC:镜像文件%1超过900MB，请拆分/压缩处理后再烧写");
// The space after the colon is part of the text here and in kInvalid, while the other messages
// have none; the comparison is exact, so it must stay.
const QString kNoFolder = QStringLiteral("eMMC: 镜像路径%1不存在,请重新浏览");
const QString kInvalid = QStringLiteral("eMMC: 路径无效,请重新【浏览】路径");
const QString kStaging = QStringLiteral("eMMC:正在对镜像文件进行检测，请稍等...");
const QString kMkdirFailed = QStringLiteral("eMMC:创建镜像目录失败");
const QString kCopyFailed = QStringLiteral("eMMC:拷贝文件%1失败");
// %1 is the folder as the caller spelled it, trailing slash included, and %2 is the number of
// image files, not of all files copied.
const QString kDone = QStringLiteral("检测完成！eMMC:选择镜像路径%1成功,路径下共有 %2 个镜像文件。");

using Msg = QPair<QString, bool>;

// Formats a file's time the way ImageItem carries it, as text down to whole seconds. Two times
// within the same second therefore look equal in an item.
QString Modified(const QString& strPath)
{
    return QFileInfo(strPath).lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name with _data first to
// get its rows. Every test builds its own ToolFolder and ImageBurnLogic, so no state passes from
// one to another and the order does not matter. The usual pattern is to write a set, break one
// thing in it, run the check, then compare the messages and what is left on disk.
class TestImageSet : public QObject
{
    Q_OBJECT

private slots:
    void weightsAndSizeLimit_data();
    void weightsAndSizeLimit();
    void missingImageStagesNothing();
    void missingFolder();
    void listsNotRegularFiles_data();
    void listsNotRegularFiles();
    void unreadableImageList();
    void fifosInTheImageFolder_data();
    void fifosInTheImageFolder();
    void formatStep_data();
    void formatStep();
    void ignoredAndOddLines();
    void imageNamesOutsideTheFolder_data();
    void imageNamesOutsideTheFolder();
    void itemsBeforeAFailureStay();
    void userdataPartition_data();
    void userdataPartition();

    // From here on the tests go through CheckAndStage, which runs the same check first and then
    // replaces the staging folder's content.
    void stagesFlatAndCounts();
    void stagingFolderAsSource_data();
    void stagingFolderAsSource();
    void sourceInsideStagingRefused();
    void sourceVanishesWhileStaging();
    void closingStopsAtNextFile();
    void stagingFolderSymlinkNotFollowed_data();
    void stagingFolderSymlinkNotFollowed();
    void symlinkedImagesCopiedAsFiles();
    void unreadableImageFailsCopy();
    void stagingFolderCannotBeCreated();

    // These tests need a successful CheckAndStage before VerifyBeforeStart, because the
    // verification compares the source folder with what was recorded and staged then.
    void verifyTouchedImageRechecks();
    void verifyEditedListRechecks_data();
    void verifyEditedListRechecks();
    void verifyMissingImageOrFolder_data();
    void verifyMissingImageOrFolder();
    void verifyRefreshesAndWritesVariants();
    void verifyWithStagingFolderAsSource();
};

// The weight comes from the size in whole KiB: below 1000 KiB it is that number times 50, from
// 1000 KiB on it is the number itself. So 999 KiB weighs 999 * 50 = 49950, while 1000 KiB weighs
// just 1000. The rows sit on both sides of each boundary.
void TestImageSet::weightsAndSizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("weight");

    QTest::newRow("empty") << qint64(0) << true << qint64(0);
    // 1023 / 1024 rounds down to 0 KiB, so the file weighs nothing but is still accepted and
    // listed.
    QTest::newRow("1023 bytes") << qint64(1023) << true << qint64(0);
    QTest::newRow("999 KiB") << qint64(999 * 1024) << true << qint64(49950);
    // 1023999 bytes are 999 whole KiB, so the factor 50 still applies; rounding up would give 1000
    // here.
    QTest::newRow("1000 KiB less a byte") << qint64(1000 * 1024 - 1) << true << qint64(49950);
    QTest::newRow("1000 KiB") << qint64(1000 * 1024) << true << qint64(1000);
    QTest::newRow("900 MiB") << qint64(900) * 1024 * 1024 << true << qint64(900 * 1024);
    // 944766975 / 1024 rounds down to 922623 KiB, and in whole MiB the file is still 900, which
    // the limit allows.
    QTest::newRow("901 MiB less a byte") << qint64(944766975) << true << qint64(922623);
    QTest::newRow("901 MiB") << qint64(944766976) << false << qint64(0);
    // A size cut to 32 bits would become 0 here and pass the limit, so this row holds the check to
    // 64-bit sizes.
    QTest::newRow("4 GiB") << qint64(4) * 1024 * 1024 * 1024 << false << qint64(0);
}

void TestImageSet::weightsAndSizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, ok);
    QFETCH(qint64, weight);

    ToolFolder tool;
    const QString src = tool.Outside("set");
    WriteFile(src + "/emmc_part_list", StandardPartList());
    WriteFile(src + "/emmc_image_list", "small.subimg,sd1\nbig.subimg,sd4\n");
    // 2048 bytes are 2 KiB, which weigh 2 * 50 = 100. This fixed first item shows that the total
    // is a sum and that items keep the order of the list.
    WriteFile(src + "/small.subimg", QByteArray(2048, 's'));
    QVERIFY(MakeSized(src + "/big.subimg", size));

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    QCOMPARE(logic.CheckImageSet(src, false), ok);

    const QList<ImageItem> items = logic.ImageItems();
    if (ok) {
        // A check that passes says nothing; the success message belongs to CheckAndStage.
        QVERIFY(spy.isEmpty());
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0), (ImageItem{"small.subimg", 100, Modified(src + "/small.subimg")}));
        QCOMPARE(items.at(1), (ImageItem{"big.subimg", weight, Modified(src + "/big.subimg")}));
        QCOMPARE(logic.TotalWeight(), 100 + weight);
    } else {
        QCOMPARE(Messages(spy), (QList<Msg>{{kTooBig.arg("big.subimg"), false}}));
    }
}

// The whole list is checked before staging begins, so a missing image yields its own message
// without kStaging before it, and the staging folder is not even created.
void TestImageSet::missingImageStagesNothing()
{
    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);
    QFile::remove(src + "/rootfs.subimg");

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    QVERIFY(!logic.CheckAndStage(src, tool.Images(), false));
    QCOMPARE(Messages(spy), (QList<Msg>{{kMissing.arg("rootfs.subimg"), false}}));
    QVERIFY(!QFileInfo::exists(tool.Staging()));
}

void TestImageSet::missingFolder()
{
    ToolFolder tool;
    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    // The trailing slash and the spaces are there on purpose: the message must repeat the folder
    // as it was given, not a tidied path.
    const QString gone = tool.Tool() + "/no such folder/";
    QVERIFY(!logic.CheckAndStage(gone, tool.Images(), false));
    // Qt takes an empty path for the current folder in QDir, so an empty name has to be refused
    // explicitly and not checked as whatever folder the program runs in.
    QVERIFY(!logic.CheckImageSet(QString(), false));
    QCOMPARE(Messages(spy), (QList<Msg>{{kNoFolder.arg(gone), false}, {kNoFolder.arg(QString()), false}}));
}

// A folder with the name of a list exists but cannot be read as one, so a plain existence test
// would let it through. All four rows end in the same message.
void TestImageSet::listsNotRegularFiles_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("asFolder");
    QTest::newRow("no image list") << "emmc_image_list" << false;
    QTest::newRow("no part list") << "emmc_part_list" << false;
    QTest::newRow("image list is a folder") << "emmc_image_list" << true;
    QTest::newRow("part list is a folder") << "emmc_part_list" << true;
}

void TestImageSet::listsNotRegularFiles()
{
    QFETCH(QString, list);
    QFETCH(bool, asFolder);

    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);
    QVERIFY(QFile::remove(src + "/" + list));
    if (asFolder)
        QVERIFY(QDir().mkdir(src + "/" + list));

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    QVERIFY(!logic.CheckImageSet(src, false));
    // Exactly one message is expected, so the check stops at the first unusable list and does not
    // go on to report images.
    QCOMPARE(Messages(spy), (QList<Msg>{{kInvalid, false}}));
}

void TestImageSet::unreadableImageList()
{
    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);
    QFile::remove(src + "/emmc_image_list");
    QList<Msg> expected;
    if (IsRoot()) {
        // Root reads any file; this one reads as empty for the check and
        // fails when it is copied.
        QVERIFY(QFile::link("/proc/self/mem", src + "/emmc_image_list"));
        expected = {{kStaging, false}, {kCopyFailed.arg("emmc_image_list"), false}};
    } else {
        WriteFile(src + "/emmc_image_list", "uboot.subimg,sd1\n");
        // With no permission bits set, opening the file fails for an ordinary user, so the check
        // itself refuses the folder and staging is not reached.
        QVERIFY(QFile::setPermissions(src + "/emmc_image_list", QFileDevice::Permissions()));
        expected = {{kInvalid, false}};
    }

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    QVERIFY(!logic.CheckAndStage(src, tool.Images(), false));
    QCOMPARE(Messages(spy), expected);
    // Holds for both branches: either the staging folder was not made at all, or the failed copy
    // removed its unfinished file.
    QVERIFY(!QFileInfo::exists(tool.Staging() + "/emmc_image_list"));
}

// A FIFO in place of a file the check or the staging opens: every open would
// wait for a writer for ever (and the folder is saved in the settings, so
// every later start would too). The check refuses it with its message, and
// nothing waits.
void TestImageSet::fifosInTheImageFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");   // the first message, bSuccess false

    QTest::newRow("part list") << "emmc_part_list" << false << kInvalid;
    QTest::newRow("image list") << "emmc_image_list" << false << kInvalid;
    // A listed name that exists but is no regular file is reported just like a missing one.
    QTest::newRow("listed image") << "rootfs.subimg" << false << kMissing.arg("rootfs.subimg");
    // Not named in the lists: the staging copy leaves it out.
    QTest::newRow("other file") << "notes.txt" << true << kStaging;
}

void TestImageSet::fifosInTheImageFolder()
{
    QFETCH(QString, name);
    QFETCH(bool, ok);
    QFETCH(QString, message);

    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);
    const QString fifo = src + "/" + name;
    QFile::remove(fifo);
    // MakeFifo needs the name to be free, which is why the regular file from the standard set is
    // removed first.
    QVERIFY(bounded::MakeFifo(fifo));

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    // Starts as the opposite of the expected result, so the comparison below cannot pass unless
    // the call really ran and assigned it.
    bool bResult = !ok;
    QVERIFY2(bounded::ReturnsWithin(10000, [&] { bResult = logic.CheckAndStage(src, tool.Images(), false); }, {fifo}),
             "the check waited on the FIFO");
    QCOMPARE(bResult, ok);
    QVERIFY(!spy.isEmpty());
    // Just the first message is compared, because the accepted row goes on to send the success
    // message after kStaging.
    QCOMPARE(Messages(spy).first(), Msg(message, false));
    QVERIFY(!QFileInfo::exists(tool.Staging() + "/" + name));

    // Finding the userdata partition alone does not wait either.
    QString strDev;
    QVERIFY(bounded::ReturnsWithin(10000, [&] { logic.FindUserdataPartition(src + "/emmc_part_list", strDev); }, {fifo}));
}

// A format line gives an item only when it names the userdata partition. That partition's device
// is sd plus its line index in the part list, counted from 0, and the weight is (size / 24) * 1024
// in whole numbers, so 4800 gives 200 * 1024 = 204800.
void TestImageSet::formatStep_data()
{
    QTest::addColumn<QByteArray>("partList");
    QTest::addColumn<QByteArray>("imageList");
    QTest::addColumn<QList<ImageItem>>("expected");

    QByteArray thirteen = "#GPT\n";
    for (int i = 1; i < 13; ++i)
        thirteen += "p" + QByteArray::number(i) + ",0x0,8,\n";
    thirteen += "userdata ,0x0, 4800 ,\n";

    QTest::newRow("userdata on line 13")
        << thirteen << QByteArray("format,sd13\n") << QList<ImageItem>{{"sd13", 204800, ""}};
    // The step names sd7 while userdata is sd13, so it yields no item, and the check still passes
    // with an empty list.
    QTest::newRow("format for another partition")
        << thirteen << QByteArray("format,sd7\n") << QList<ImageItem>{};
    // Without a userdata line the device is an empty string, which every text contains, so each
    // line with "format" in it matches, even xformatx. The blank line does not, which leaves three
    // items with an empty name and weight 0.
    QTest::newRow("no userdata line: every format line")
        << QByteArray("#GPT\nboot,0x0,8,\n") << QByteArray("format,sd1\nformat_all\n\nxformatx,sd9\n")
        << QList<ImageItem>{{"", 0, ""}, {"", 0, ""}, {"", 0, ""}};
    QTest::newRow("size not a number")
        << QByteArray("userdata,0x0,lots,\n") << QByteArray("format,sd0\n") << QList<ImageItem>{{"sd0", 0, ""}};
    // A negative size counts as 0 and does not reduce the total, but the partition is still found
    // and its format step stays in the list.
    QTest::newRow("negative size")
        << QByteArray("userdata,0x0,-4800,\n") << QByteArray("format,sd0\n") << QList<ImageItem>{{"sd0", 0, ""}};
    // 99999999999 does not fit in an int, so the conversion fails and the weight is 0, not a
    // wrapped number.
    QTest::newRow("size beyond 32 bits")
        << QByteArray("userdata,0x0,99999999999,\n") << QByteArray("format,sd0\n") << QList<ImageItem>{{"sd0", 0, ""}};
    // 2147483647 / 24 is 89478485, and times 1024 that is far beyond 32 bits, so the
    // multiplication has to be done in 64 bits.
    QTest::newRow("largest 32-bit size")
        << QByteArray("userdata,0x0,2147483647,\n") << QByteArray("format,sd0\n")
        << QList<ImageItem>{{"sd0", qint64(2147483647 / 24) * 1024, ""}};
    // 23 / 24 is 0 in whole numbers, so a small userdata partition still gives an item but adds
    // nothing to the total.
    QTest::newRow("under 24 MiB weighs nothing")
        << QByteArray("userdata,0x0,23,\n") << QByteArray("format,sd0\n") << QList<ImageItem>{{"sd0", 0, ""}};
    QTest::newRow("three fields are no partition line")
        << QByteArray("userdata,0x0,4800\nuserdata,0x0,48,\n") << QByteArray("format,sd1\n")
        << QList<ImageItem>{{"sd1", 2048, ""}};
}

void TestImageSet::formatStep()
{
    QFETCH(QByteArray, partList);
    QFETCH(QByteArray, imageList);
    QFETCH(QList<ImageItem>, expected);

    ToolFolder tool;
    const QString src = tool.Outside("set");
    WriteFile(src + "/emmc_part_list", partList);
    WriteFile(src + "/emmc_image_list", imageList);

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    // No image file exists in this folder: format lines name a device, not a file, so the check
    // must not look for one.
    QVERIFY(logic.CheckImageSet(src, false));
    QVERIFY(spy.isEmpty());
    QCOMPARE(logic.ImageItems(), expected);
    qint64 total = 0;
    for (const ImageItem& i : expected)
        total += i.weight;
    QCOMPARE(logic.TotalWeight(), total);
}

void TestImageSet::ignoredAndOddLines()
{
    ToolFolder tool;
    const QString src = tool.Outside("set");
    // A BOM in front of the part list and CR LF endings everywhere.
    WriteFile(src + "/emmc_part_list", "\xEF\xBB\xBFuserdata,0x0,48,\r\nboot,0x0,8,\r\n");
    // The literal is split after the BOM because the "a" that follows is a hex digit and would
    // otherwise be read as part of the last escape. If the BOM were kept as text, the first image
    // name would not match its file.
    QByteArray list = "\xEF\xBB\xBF" "a.subimg,sd1\r\n"
                      "\r\n"
                      "\n"
                      "# notes, not an image\n"
                      "readme.txt,sd1\n"
                      "镜像 一.subimg,sd1\n"
                      "  \n";
    // Neither an image nor a format line, so it must be skipped as one line. A reader with a fixed
    // line buffer could break it up or lose the line after it.
    list += QByteArray(2 * 1024 * 1024, 'x') + "\n";  // a very long line
    list += "format,sd0";                              // last line without a line end
    WriteFile(src + "/emmc_image_list", list);
    WriteFile(src + "/a.subimg", QByteArray(1024, 'a'));
    WriteFile(src + QStringLiteral("/镜像 一.subimg"), QByteArray(2048, 'c'));

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    QVERIFY(logic.CheckImageSet(src, false));
    QVERIFY(spy.isEmpty());
    // 48 MiB of userdata on line 0 weighs (48 / 24) * 1024.
    const QList<ImageItem> expected{{"a.subimg", 50, Modified(src + "/a.subimg")},
                                    {QStringLiteral("镜像 一.subimg"), 100,
                                     Modified(src + QStringLiteral("/镜像 一.subimg"))},
                                    {"sd0", 2048, ""}};
    // 1024 bytes weigh 1 * 50 and 2048 bytes 2 * 50. The exact names also show that CR, BOM and
    // line ends are gone, while the space inside a name is kept.
    QCOMPARE(logic.ImageItems(), expected);
    QCOMPARE(logic.TotalWeight(), qint64(50 + 100 + 2048));
}

// The first three rows name files that really exist, so testing for existence is not enough: a
// listed name has to be a plain file name in the image folder. All rows are reported as a missing
// image.
void TestImageSet::imageNamesOutsideTheFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent folder") << "../outside.subimg";
    QTest::newRow("absolute path") << "OUTSIDE";  // replaced by the absolute path below
    QTest::newRow("sub-folder") << "sub/inner.subimg";
    // On Linux a backslash is an ordinary character in a file name, so this names one file that
    // does not exist, not the file in sub.
    QTest::newRow("backslash") << "sub\\inner.subimg";
    // 407 characters are more than the 255 bytes common Linux file systems allow for one name, so
    // the lookup fails and must end in the normal message.
    QTest::newRow("name too long") << QString(400, QLatin1Char('n')) + ".subimg";
    // a.subimg exists without the space. The name is not trimmed before the lookup, and the
    // message shows it with the space.
    QTest::newRow("trailing space") << "a.subimg ";
}

void TestImageSet::imageNamesOutsideTheFolder()
{
    QFETCH(QString, name);

    ToolFolder tool;
    const QString src = tool.Outside("set");
    WriteFile(tool.Outside("") + "/outside.subimg", "x");
    QDir().mkpath(src + "/sub");
    WriteFile(src + "/sub/inner.subimg", "x");
    WriteFile(src + "/a.subimg", "x");
    // The absolute path is known only once the temporary folder exists, so the row carries a
    // marker that is replaced here.
    if (name == "OUTSIDE")
        name = tool.Outside("") + "/outside.subimg";
    WriteFile(src + "/emmc_part_list", StandardPartList());
    WriteFile(src + "/emmc_image_list", name.toUtf8() + ",sd1\n");

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    QVERIFY(!logic.CheckImageSet(src, false));
    QCOMPARE(Messages(spy), (QList<Msg>{{kMissing.arg(name), false}}));
}

void TestImageSet::itemsBeforeAFailureStay()
{
    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);
    QFile::remove(src + "/devinfo.subimg");

    ImageBurnLogic logic(tool.Tool());
    QVERIFY(!logic.CheckImageSet(src, false));
    // The check adds items as it reads the list and stops at the first failure: uboot.subimg
    // stands before devinfo.subimg and stays, and rootfs.subimg after it is not reached.
    QCOMPARE(logic.ImageItems(), (QList<ImageItem>{{"uboot.subimg", 100, Modified(src + "/uboot.subimg")}}));
    QCOMPARE(logic.TotalWeight(), qint64(100));

    // The next check starts from an empty list.
    WriteFile(src + "/devinfo.subimg", "d");
    QVERIFY(logic.CheckImageSet(src, false));
    // Three images and the format step make four. If the item from the failed run were still
    // there, it would be five.
    QCOMPARE(logic.ImageItems().size(), 4);
    logic.ClearImageInfo();
    QVERIFY(logic.ImageItems().isEmpty());
    QCOMPARE(logic.TotalWeight(), qint64(0));
}

// A partition line has exactly four comma-separated fields, the first being the trimmed,
// case-sensitive name and the third the size. The first match wins, and its line index gives the
// device.
void TestImageSet::userdataPartition_data()
{
    QTest::addColumn<QByteArray>("partList");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("device");
    QTest::newRow("standard") << StandardPartList() << 4800 << "sd5";
    QTest::newRow("first of two") << QByteArray("userdata,0,1,\nuserdata,0,2,\n") << 1 << "sd0";
    QTest::newRow("empty fields count") << QByteArray(",,,\n userdata\t,,12,\n") << 12 << "sd1";
    QTest::newRow("five fields") << QByteArray("userdata,0,1,,\n") << 0 << "";
    QTest::newRow("case matters") << QByteArray("UserData,0,1,\n") << 0 << "";
    QTest::newRow("empty file") << QByteArray() << 0 << "";
    QTest::newRow("CR LF") << QByteArray("#GPT\r\nuserdata,0,7,\r\n") << 7 << "sd1";
}

void TestImageSet::userdataPartition()
{
    QFETCH(QByteArray, partList);
    QFETCH(int, size);
    QFETCH(QString, device);

    ToolFolder tool;
    const QString path = tool.Tool() + "/emmc_part_list";
    WriteFile(path, partList);
    ImageBurnLogic logic(tool.Tool());
    // A value that no row expects, so a call that finds nothing and leaves the argument untouched
    // is noticed: the device must be cleared in that case.
    QString dev = "unchanged";
    QCOMPARE(logic.FindUserdataPartition(path, dev), size);
    QCOMPARE(dev, device);
    QCOMPARE(logic.FindUserdataPartition(tool.Tool() + "/none", dev), 0);
    QCOMPARE(dev, QString());
}

void TestImageSet::stagesFlatAndCounts()
{
    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);
    // Counted as an image, so the suffix is matched without regard to case. part.subimg.001 counts
    // too, as a piece of a split image, but x.subimgx does not.
    WriteFile(src + "/EXTRA.SUBIMG", "e");
    WriteFile(src + "/part.subimg.001", "p");
    WriteFile(src + "/notes.txt", "n");
    WriteFile(src + "/x.subimgx", "n");
    WriteFile(src + "/.hidden.subimg", "h");
    QDir().mkpath(src + "/folder.subimg");
    WriteFile(src + "/folder.subimg/inner", "i");
    QFile::setPermissions(src + "/uboot.subimg", QFileDevice::ReadOwner | QFileDevice::ReadGroup);

    // A previous staging with a file the new set does not have.
    QDir().mkpath(tool.Staging() + "/oldsub");
    // Staging replaces the folder's content. A leftover old.subimg would show up in the exact file
    // list below.
    WriteFile(tool.Staging() + "/old.subimg", "old");

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    QVERIFY(logic.CheckAndStage(src + "/", tool.Images(), false));
    // EXTRA.SUBIMG, part.subimg.001, uboot, devinfo and rootfs make five. The lists, notes.txt and
    // x.subimgx are copied but not counted, while the hidden file and the folder are not copied at
    // all.
    QCOMPARE(logic.ImageFileCount(), 5);
    QCOMPARE(Messages(spy), (QList<Msg>{{kStaging, false}, {kDone.arg(src + "/").arg(5), true}}));

    QCOMPARE(FileNames(tool.Staging()),
             (QStringList{"EXTRA.SUBIMG", "SHA256SUMS", "devinfo.subimg", "emmc_image_list", "emmc_part_list", "notes.txt",
                          "part.subimg.001", "rootfs.subimg", "uboot.subimg", "x.subimgx"}));
    for (const QString& f : FileNames(tool.Staging()))
        if (f != "SHA256SUMS")
            QCOMPARE(ReadFile(tool.Staging() + "/" + f), ReadFile(src + "/" + f));
    QVERIFY(!QFileInfo(tool.Staging() + "/uboot.subimg").isSymLink());

    // Staging again over a staged set with a read-only file works too.
    spy.clear();
    QVERIFY(logic.CheckAndStage(src, tool.Images(), false));
    QCOMPARE(ReadFile(tool.Staging() + "/uboot.subimg"), ReadFile(src + "/uboot.subimg"));
}

// When the source is the staging folder itself, emptying the folder before the copy would destroy
// the set. The rows spell the same folder in different ways, so comparing the two paths as text
// would not be enough.
void TestImageSet::stagingFolderAsSource_data()
{
    QTest::addColumn<QString>("spelling");
    QTest::newRow("same text") << "%1";
    QTest::newRow("trailing slash") << "%1/";
    QTest::newRow("dot segment") << "%1/.";
    QTest::newRow("through a symlink") << "LINK";
}

void TestImageSet::stagingFolderAsSource()
{
    QFETCH(QString, spelling);

    ToolFolder tool;
    QDir().mkpath(tool.Staging());
    MakeStandardSet(tool.Staging());
    const QStringList before = FileNames(tool.Staging());
    QString src;
    if (spelling != "LINK") {
        src = spelling.arg(tool.Staging());
    } else {
        src = tool.Tool() + "/link-to-staging";
        QVERIFY(QFile::link(tool.Staging(), src));
    }

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    QVERIFY(logic.CheckAndStage(src, tool.Images(), false));
    // No kStaging message is expected, since nothing is copied; the set is checked in place and
    // counted.
    QCOMPARE(Messages(spy), (QList<Msg>{{kDone.arg(src).arg(3), true}}));
    // The names are the same as before, so no SHA256SUMS is added when the set is used in place.
    QCOMPARE(FileNames(tool.Staging()), before);
    // Copying a file onto itself could truncate it, so the size is checked and not just the name.
    QCOMPARE(ReadFile(tool.Staging() + "/rootfs.subimg").size(), 2 * 1024 * 1024);
}

// Clearing the staging folder would delete a source that lies inside it, so the call is refused
// before anything is removed, and all five files are still there afterwards.
void TestImageSet::sourceInsideStagingRefused()
{
    ToolFolder tool;
    QDir().mkpath(tool.Staging() + "/inner");
    MakeStandardSet(tool.Staging() + "/inner");

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    QVERIFY(!logic.CheckAndStage(tool.Staging() + "/inner", tool.Images(), false));
    QCOMPARE(Messages(spy), (QList<Msg>{{kInvalid, false}}));
    QCOMPARE(FileNames(tool.Staging() + "/inner").size(), 5);
}

void TestImageSet::sourceVanishesWhileStaging()
{
    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    // The direct connection runs the lambda inside the emit, so the folder disappears after the
    // check has passed and before the copy begins. A queued connection would run too late.
    connect(&logic, &ImageBurnLogic::SendLog, this, [&](const QString& s, bool) {
        if (s == kStaging)
            QDir(src).removeRecursively();
    }, Qt::DirectConnection);
    QVERIFY(!logic.CheckAndStage(src, tool.Images(), false));
    // The folder is looked at again before copying, so the message names the lost folder and no
    // single file.
    QCOMPARE(Messages(spy), (QList<Msg>{{kStaging, false}, {kNoFolder.arg(src), false}}));
}

void TestImageSet::closingStopsAtNextFile()
{
    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    // Closing is set from within the kStaging message, after the check and before the first file
    // is copied. The call then returns false without a message, because stopping on request is no
    // error to report.
    connect(&logic, &ImageBurnLogic::SendLog, this, [&](const QString& s, bool) {
        if (s == kStaging)
            logic.SetClosing(true);
    }, Qt::DirectConnection);
    QVERIFY(!logic.CheckAndStage(src, tool.Images(), false));
    QCOMPARE(Messages(spy), (QList<Msg>{{kStaging, false}}));
    QVERIFY(FileNames(tool.Staging()).isEmpty());
}

void TestImageSet::stagingFolderSymlinkNotFollowed_data()
{
    QTest::addColumn<bool>("inside");
    QTest::newRow("staging folder is a link") << false;
    QTest::newRow("link inside the staging folder") << true;
}

void TestImageSet::stagingFolderSymlinkNotFollowed()
{
    QFETCH(bool, inside);

    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);
    const QString elsewhere = tool.Outside("elsewhere");
    WriteFile(elsewhere + "/keep.txt", "keep");
    if (inside) {
        QDir().mkpath(tool.Staging());
        QVERIFY(QFile::link(elsewhere, tool.Staging() + "/old-link"));
        // This link has the name of a file in the new set. A copy that opened it for writing would
        // put the image into keep.txt, so links must be removed themselves, without touching their
        // targets.
        QVERIFY(QFile::link(elsewhere + "/keep.txt", tool.Staging() + "/uboot.subimg"));
    } else {
        QVERIFY(QFile::link(elsewhere, tool.Staging()));
    }

    ImageBurnLogic logic(tool.Tool());
    QVERIFY(logic.CheckAndStage(src, tool.Images(), false));
    QCOMPARE(ReadFile(elsewhere + "/keep.txt"), QByteArray("keep"));
    QCOMPARE(FileNames(elsewhere), QStringList{"keep.txt"});
    QVERIFY(!QFileInfo(tool.Staging()).isSymLink());
    QCOMPARE(FileNames(tool.Staging()).size(), 6);   // the set and its SHA256SUMS
    QCOMPARE(ReadFile(tool.Staging() + "/uboot.subimg"), ReadFile(src + "/uboot.subimg"));
}

void TestImageSet::symlinkedImagesCopiedAsFiles()
{
    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);
    const QString shared = tool.Outside("shared");
    QFile::remove(src + "/rootfs.subimg");
    WriteFile(shared + "/rootfs.subimg", "shared rootfs");
    QVERIFY(QFile::link(shared + "/rootfs.subimg", src + "/rootfs.subimg"));
    QVERIFY(QFile::link(shared, src + "/linked-folder"));
    // A link to nothing that the lists do not name must not make the staging fail.
    QVERIFY(QFile::link(src + "/nothing", src + "/dangling.subimg"));

    ImageBurnLogic logic(tool.Tool());
    QVERIFY(logic.CheckAndStage(src, tool.Images(), false));
    const QString staged = tool.Staging() + "/rootfs.subimg";
    QVERIFY(!QFileInfo(staged).isSymLink());
    QCOMPARE(ReadFile(staged), QByteArray("shared rootfs"));
    QVERIFY(!QFileInfo::exists(tool.Staging() + "/linked-folder"));
    // QFileInfo::exists follows links and would be false for a copied dangling link too, so
    // isSymLink is the test that would notice one.
    QVERIFY(!QFileInfo(tool.Staging() + "/dangling.subimg").isSymLink());
}

void TestImageSet::unreadableImageFailsCopy()
{
    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);
    if (IsRoot()) {
        // Root reads any file; a file whose reads fail stands in for it.
        QFile::remove(src + "/rootfs.subimg");
        QVERIFY(QFile::link("/proc/self/mem", src + "/rootfs.subimg"));
    } else {
        QVERIFY(QFile::setPermissions(src + "/rootfs.subimg", QFileDevice::Permissions()));
    }

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    QVERIFY(!logic.CheckAndStage(src, tool.Images(), false));
    // kStaging comes first, so the check passed: it looks at an image's presence and size and does
    // not read its content. The fault shows up when the copy reads it.
    QCOMPARE(Messages(spy), (QList<Msg>{{kStaging, false}, {kCopyFailed.arg("rootfs.subimg"), false}}));
    // Files before it in name order stay; no partial file is left.
    QCOMPARE(FileNames(tool.Staging()),
             (QStringList{"devinfo.subimg", "emmc_image_list", "emmc_part_list"}));
}

void TestImageSet::stagingFolderCannotBeCreated()
{
    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);
    // With the parent folder gone the staging folder cannot be made. The missing parent is not
    // created along the way; the call fails with its own message.
    QVERIFY(QDir(tool.Images()).removeRecursively());

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    QVERIFY(!logic.CheckAndStage(src, tool.Images(), false));
    QCOMPARE(Messages(spy), (QList<Msg>{{kStaging, false}, {kMkdirFailed, false}}));
}

void TestImageSet::verifyTouchedImageRechecks()
{
    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);

    ImageBurnLogic logic(tool.Tool());
    int iWakes = 0;
    logic.SetImageCheckWaker([&] { ++iWakes; });
    logic.SetImageSourceFolder(src);
    QVERIFY(logic.CheckAndStage(src, tool.Images(), false));
    // Only the time changes, not the content. The shift of 60 seconds is large enough to show in
    // times kept to the second.
    QVERIFY(SetModified(src + "/rootfs.subimg", QFileInfo(src + "/rootfs.subimg").lastModified().addSecs(-60)));

    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    logic.SetStartPending(true);
    QVERIFY(!logic.VerifyBeforeStart());
    // A changed image is no error yet: the start is held back silently, the waker is called once
    // and the start stays pending, so it can go on after a new check.
    QVERIFY(spy.isEmpty());
    QCOMPARE(iWakes, 1);
    QVERIFY(logic.IsStartPending());

    // After the re-check the start goes through.
    QVERIFY(logic.CheckAndStage(src, tool.Images(), false));
    QVERIFY(logic.VerifyBeforeStart());
    QCOMPARE(iWakes, 1);
}

// A list edited after the check (an image added that was staged but not
// listed, a line naming a file never staged, the same size and time with
// other content, a list gone) is checked and staged again like a changed
// image, so its images pass the checks before any board gets them.
void TestImageSet::verifyEditedListRechecks_data()
{
    QTest::addColumn<QString>("strList");
    QTest::addColumn<QByteArray>("append");    // appended to the list; empty: the list is removed
    QTest::addColumn<bool>("bKeepSizeTime");
    QTest::addColumn<bool>("bRecheckPasses");
    QTest::newRow("staged, unlisted, too large image") << "emmc_image_list" << QByteArray("huge.subimg,sd2\n") << false << false;
    QTest::newRow("file never staged") << "emmc_image_list" << QByteArray("late.subimg,sd2\n") << false << false;
    QTest::newRow("part list edited") << "emmc_part_list" << QByteArray("extra,0x9,8,\n") << false << true;
    QTest::newRow("same size and time, other content") << "emmc_image_list" << QByteArray() << true << true;
    QTest::newRow("list removed") << "emmc_part_list" << QByteArray() << false << false;
}

void TestImageSet::verifyEditedListRechecks()
{
    QFETCH(QString, strList);
    QFETCH(QByteArray, append);
    QFETCH(bool, bKeepSizeTime);
    QFETCH(bool, bRecheckPasses);
    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);
    // Staged with the set but not named by the list: above the size limit.
    QFile huge(src + "/huge.subimg");
    // resize makes a file of 1200 MiB without writing its content. It passes the first check
    // because the size limit applies to listed images, and it is staged like any other file.
    QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(1200) * 1024 * 1024));
    huge.close();

    ImageBurnLogic logic(tool.Tool());
    int iWakes = 0;
    logic.SetImageCheckWaker([&] { ++iWakes; });
    logic.SetImageSourceFolder(src);
    QVERIFY(logic.CheckAndStage(src, tool.Images(), false));
    QVERIFY(QFileInfo::exists(tool.Staging() + "/huge.subimg"));

    const QString strPath = src + "/" + strList;
    const QDateTime when = QFileInfo(strPath).lastModified();
    // This case has to be tested first: its row has an empty append too and would otherwise remove
    // the list.
    if (bKeepSizeTime) {
        QByteArray content = ReadFile(strPath);
        // sd4 becomes sd5, the same length, so with the time put back neither size nor time
        // differs and the content has to be compared.
        content.replace("rootfs.subimg,sd4", "rootfs.subimg,sd5");
        WriteFile(strPath, content);
        QVERIFY(SetModified(strPath, when));
    } else if (append.isEmpty()) {
        QVERIFY(QFile::remove(strPath));
    } else {
        QFile f(strPath);
        QVERIFY(f.open(QIODevice::Append));
        f.write(append);
        f.close();
        QVERIFY(SetModified(strPath, when));  // the time alone would not tell
    }

    logic.SetStartPending(true);
    QVERIFY(!logic.VerifyBeforeStart());
    QCOMPARE(iWakes, 1);
    QVERIFY(logic.IsStartPending());
    // The re-check the waker starts decides on the edited list.
    QCOMPARE(logic.CheckAndStage(src, tool.Images(), false), bRecheckPasses);
    if (bRecheckPasses) {
        QVERIFY(logic.VerifyBeforeStart());
        QCOMPARE(iWakes, 1);
    }
}

void TestImageSet::verifyMissingImageOrFolder_data()
{
    QTest::addColumn<bool>("removeFolder");
    QTest::newRow("image gone") << false;
    QTest::newRow("folder gone") << true;
}

// Unlike a changed file, a missing image or folder cannot be cured by checking again. The
// verification reports it, drops the pending start and does not call the waker.
void TestImageSet::verifyMissingImageOrFolder()
{
    QFETCH(bool, removeFolder);

    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);
    ImageBurnLogic logic(tool.Tool());
    int iWakes = 0;
    logic.SetImageCheckWaker([&] { ++iWakes; });
    logic.SetImageSourceFolder(src);
    QVERIFY(logic.CheckAndStage(src, tool.Images(), false));
    if (removeFolder)
        QVERIFY(QDir(src).removeRecursively());
    else
        QVERIFY(QFile::remove(src + "/devinfo.subimg"));

    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    logic.SetStartPending(true);
    QVERIFY(!logic.VerifyBeforeStart());
    QCOMPARE(Messages(spy), (QList<Msg>{{removeFolder ? kNoFolder.arg(src) : kMissing.arg("devinfo.subimg"), false}}));
    QVERIFY(!logic.IsStartPending());
    QCOMPARE(iWakes, 0);
}

// VerifyBeforeStart writes the lists the boards will use into the staging folder, derived from the
// source lists on each call, and then hands the matching items and total to the trackers.
void TestImageSet::verifyRefreshesAndWritesVariants()
{
    ToolFolder tool;
    const QString src = tool.Outside("set");
    MakeStandardSet(src);
    // The source list is read-only, so its staged copy has to be writable again for the variant
    // whatever permissions the source has.
    QFile::setPermissions(src + "/emmc_image_list", QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    const QByteArray partBefore = ReadFile(src + "/emmc_part_list");
    const QByteArray imageBefore = ReadFile(src + "/emmc_image_list");
    const auto permsBefore = QFile::permissions(src + "/emmc_image_list");

    ImageBurnLogic logic(tool.Tool());
    QList<QPair<quint64, QList<ImageItem>>> received;
    logic.AddTracker([&](quint64 total, const QList<ImageItem>& items) { received.append({total, items}); });
    logic.AddTracker([&](quint64 total, const QList<ImageItem>& items) { received.append({total, items}); });
    logic.SetImageSourceFolder(src);
    QVERIFY(logic.CheckAndStage(src, tool.Images(), false));

    // The devinfo line is left out while devinfo is not to be erased; the other lines keep their
    // text and order.
    const QByteArray imageVariant = "uboot.subimg,sd1\nrootfs.subimg,sd4\nformat,sd5\n";
    // The userdata size, 4800 in the standard list, becomes 0. The uneven spaces and the tab in
    // the other fields must survive, so the lines may not be rebuilt from trimmed fields.
    const QByteArray partVariant = "#GPT\nuboot,0x0,4,\nkernel, 0x1 , 32 ,\ndevinfo,0x2,1,\nrootfs,0x3,512,\n"
                                   "userdata        ,0\t,0,\n";
    // The second round shows that the rewritten staged lists are not taken for an edit of the
    // source and that the rewriting gives the same result again.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(logic.VerifyBeforeStart());
        QCOMPARE(ReadFile(tool.Staging() + "/emmc_image_list"), imageVariant);
        QCOMPARE(ReadFile(tool.Staging() + "/emmc_part_list"), partVariant);
    }
    // Two trackers, each called once in each of two rounds.
    QCOMPARE(received.size(), 4);
    // The trackers get exactly what the boards will write: the devinfo image
    // left out of the staged list is not among their items.
    QList<ImageItem> lstBurned = logic.ImageItems();
    qint64 llBurned = logic.TotalWeight();
    for (int i = 0; i < lstBurned.size(); ++i) {
        if (lstBurned[i].name == "devinfo.subimg") {
            llBurned -= lstBurned[i].weight;
            lstBurned.removeAt(i);
            break;
        }
    }
    QCOMPARE(lstBurned.size(), logic.ImageItems().size() - 1);
    // The devinfo weight is taken off the total too; otherwise progress measured against it could
    // not reach the end.
    QCOMPARE(received.at(0).first, quint64(llBurned));
    QCOMPARE(received.at(0).second, lstBurned);

    // Erasing devinfo keeps its image; the lists come from the source again.
    logic.SetCheckDevinfo(true);
    QVERIFY(logic.VerifyBeforeStart());
    QCOMPARE(received.last().second, logic.ImageItems());
    QCOMPARE(ReadFile(tool.Staging() + "/emmc_image_list"), imageBefore);
    QCOMPARE(ReadFile(tool.Staging() + "/emmc_part_list"), partVariant);

    // The operator's folder is never written.
    QCOMPARE(ReadFile(src + "/emmc_part_list"), partBefore);
    QCOMPARE(ReadFile(src + "/emmc_image_list"), imageBefore);
    QCOMPARE(QFile::permissions(src + "/emmc_image_list"), permsBefore);
}

// Here source and staging are one folder, so the variants are written over the lists they come
// from. The second verification starts from lists already rewritten, must accept them as unchanged
// and must give the same result.
void TestImageSet::verifyWithStagingFolderAsSource()
{
    ToolFolder tool;
    QDir().mkpath(tool.Staging());
    MakeStandardSet(tool.Staging());

    ImageBurnLogic logic(tool.Tool());
    logic.SetImageSourceFolder(tool.Staging() + "/");
    QVERIFY(logic.CheckAndStage(tool.Staging() + "/", tool.Images(), false));
    QVERIFY(logic.VerifyBeforeStart());
    QVERIFY(logic.VerifyBeforeStart());
    QCOMPARE(ReadFile(tool.Staging() + "/emmc_image_list"),
             QByteArray("uboot.subimg,sd1\nrootfs.subimg,sd4\nformat,sd5\n"));
    QVERIFY(ReadFile(tool.Staging() + "/emmc_part_list").startsWith("#GPT\nuboot,0x0,4,\n"));
}

// Runs the slots with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestImageSet)
#include "tst_imageset.moc"
