// The list variants written into the staged lists before a burn: the image
// list without the devinfo images, and the part list in its "#GPT" form.

#include "ImageFixture.h"

#include "burn/ImageBurnLogic.h"

#include <QtTest>

using namespace fixture;

// Feeds small part lists and image lists to ImageBurnLogic and compares the files it leaves behind
// byte for byte. The table-driven tests take their rows from the slot with the same name plus
// "_data", which Qt Test pairs with them by name. Each run writes its lists into the staging
// folder of its own ToolFolder, so no state passes between rows or tests. The remaining slots
// cover an unreadable or missing list, symbolic links, and the messages sent when devinfo erasing
// is switched.
class TestListVariants : public QObject
{
    Q_OBJECT

private slots:
    void dropDevinfoImages_data();
    void dropDevinfoImages();
    void dropDevinfoKeepsListWhenPartListUnreadable();
    void gptPartList_data();
    void gptPartList();
    void gptDoesNotWriteThroughLinks();
    void checkDevinfoMessages();
};

void TestListVariants::dropDevinfoImages_data()
{
    // QFETCH looks columns up by name and type, so a change here must be repeated in
    // dropDevinfoImages().
    QTest::addColumn<QByteArray>("partList");
    QTest::addColumn<QByteArray>("imageList");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray part = "#GPT\nuboot,0,4,\nkernel,0,32,\ndevinfo,0,1,\nuserdata,0,4800,\n";
    // The number after "sd" is the zero-based line in the part list, header included: "#GPT" is 0,
    // uboot 1, kernel 2, devinfo 3, so the sd3 image goes.
    QTest::newRow("devinfo on line 3")
        << part << QByteArray("uboot.subimg,sd1\ndevinfo.subimg,sd3\nformat,sd4\n")
        << QByteArray("uboot.subimg,sd1\nformat,sd4\n");
    // The target is compared without surrounding blanks, so " sd3\t" still matches. The kept line
    // retains its inner and trailing spaces but loses the CR.
    QTest::newRow("target with spaces and CR LF")
        << part << QByteArray("uboot.subimg, sd1 \r\ndevinfo.subimg, sd3\t\r\n")
        << QByteArray("uboot.subimg, sd1 \n");
    // Once a devinfo partition is found, a line survives only with exactly two fields, whatever
    // its target.
    QTest::newRow("three fields dropped")
        << part << QByteArray("a.subimg,sd1,extra\nb.subimg,sd2\n") << QByteArray("b.subimg,sd2\n");
    QTest::newRow("blank and one-field lines dropped")
        << part << QByteArray("\na.subimg\n  \nb.subimg,sd2") << QByteArray("b.subimg,sd2");
    QTest::newRow("sd3 is not sd30")
        << part << QByteArray("a.subimg,sd30\n") << QByteArray("a.subimg,sd30\n");
    QTest::newRow("byte order mark")
        << QByteArray("\xEF\xBB\xBF" "devinfo,0,1,\n") << QByteArray("\xEF\xBB\xBF" "d.subimg,sd0\ne.subimg,sd1\n")
        << QByteArray("e.subimg,sd1\n");
    // Without a devinfo partition even the three-field and blank lines stay, so the clean-up is
    // not applied on its own.
    QTest::newRow("no devinfo: left as it is")
        << QByteArray("#GPT\nuboot,0,4,\n") << QByteArray("a.subimg,sd1,x\n\n") << QByteArray("a.subimg,sd1,x\n\n");
    // A partition line needs four fields; the trailing comma in "devinfo,0,1," supplies the empty
    // fourth.
    QTest::newRow("devinfo with three fields is no partition")
        << QByteArray("devinfo,0,1\n") << QByteArray("a,b,c\n") << QByteArray("a,b,c\n");
    QTest::newRow("names with Chinese characters")
        << part << QByteArray("镜像 一.subimg,sd1\n设备.subimg,sd3\n") << QByteArray("镜像 一.subimg,sd1\n");
}

void TestListVariants::dropDevinfoImages()
{
    QFETCH(QByteArray, partList);
    QFETCH(QByteArray, imageList);
    QFETCH(QByteArray, expected);

    ToolFolder tool;
    QDir().mkpath(tool.Staging());
    const QString part = tool.Staging() + "/emmc_part_list";
    const QString image = tool.Staging() + "/emmc_image_list";
    WriteFile(part, partList);
    WriteFile(image, imageList);

    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    logic.DropDevinfoImages(part, image);
    QCOMPARE(ReadFile(image), expected);
    QCOMPARE(ReadFile(part), partList);
    QVERIFY(spy.isEmpty());
}

void TestListVariants::dropDevinfoKeepsListWhenPartListUnreadable()
{
    ToolFolder tool;
    QDir().mkpath(tool.Staging());
    const QString image = tool.Staging() + "/emmc_image_list";
    // Three fields on purpose: any rewrite would drop this line, so finding it unchanged proves
    // the list was left alone.
    WriteFile(image, "a.subimg,sd1,x\n");
    ImageBurnLogic logic(tool.Tool());
    logic.DropDevinfoImages(tool.Staging() + "/no_part_list", image);
    QCOMPARE(ReadFile(image), QByteArray("a.subimg,sd1,x\n"));
    // A missing image list is not created.
    WriteFile(tool.Staging() + "/emmc_part_list", "devinfo,0,1,\n");
    logic.DropDevinfoImages(tool.Staging() + "/emmc_part_list", tool.Staging() + "/none");
    QVERIFY(!QFileInfo::exists(tool.Staging() + "/none"));
}

void TestListVariants::gptPartList_data()
{
    QTest::addColumn<QByteArray>("partList");
    QTest::addColumn<QByteArray>("expected");

    // The last partition keeps only its name, padded from 8 to 16 characters, followed by zeros;
    // its 4800 and ext4 are lost.
    QTest::newRow("header added, last line rewritten, trailing blanks gone")
        << QByteArray("uboot,0x0,4,\nkernel,0x1,32,\nuserdata,0x2,4800,ext4\n\n  \n\t\n")
        << QByteArray("#GPT\nuboot,0x0,4,\nkernel,0x1,32,\nuserdata        ,0\t,0,\n");
    QTest::newRow("existing header and comments dropped")
        << QByteArray("#GPT\n# table\nuboot,0x0,4,\n\nkernel, 0x1 , 32 ,\n  userdata  ,a,b,c\n")
        << QByteArray("#GPT\nuboot,0x0,4,\nkernel, 0x1 , 32 ,\nuserdata        ,0\t,0,\n");
    // Blank lines at the end are ignored when looking for the last line, but a comment is not, so
    // userdata is not rewritten here.
    QTest::newRow("trailing comment: last partition keeps its size")
        << QByteArray("#GPT\nuboot,0x0,4,\nuserdata,0x2,4800,\n# end of table\n\n")
        << QByteArray("#GPT\nuboot,0x0,4,\nuserdata,0x2,4800,\n");
    QTest::newRow("CR LF and no final line end")
        << QByteArray("uboot,0x0,4,\r\nuserdata,0x2,4800,\r\n\r\n")
        << QByteArray("#GPT\nuboot,0x0,4,\nuserdata        ,0\t,0,\n");
    QTest::newRow("no partition line: header alone")
        << QByteArray("# nothing here\n\n") << QByteArray("#GPT\n");
    QTest::newRow("empty file") << QByteArray() << QByteArray("#GPT\n");
    QTest::newRow("three-field lines dropped")
        << QByteArray("a,b,c\nuboot,0,4,\nx,y,z\n") << QByteArray("#GPT\nuboot,0,4,\n");
    // The rewritten line still splits into four fields, so a second pass accepts it and yields the
    // same bytes.
    QTest::newRow("applied twice gives the same")
        << QByteArray("#GPT\nuboot,0x0,4,\nuserdata        ,0\t,0,\n")
        << QByteArray("#GPT\nuboot,0x0,4,\nuserdata        ,0\t,0,\n");
    QTest::newRow("byte order mark")
        << QByteArray("\xEF\xBB\xBF" "uboot,0,4,\nuserdata,0,1,\n")
        << QByteArray("#GPT\nuboot,0,4,\nuserdata        ,0\t,0,\n");
}

void TestListVariants::gptPartList()
{
    QFETCH(QByteArray, partList);
    QFETCH(QByteArray, expected);

    ToolFolder tool;
    QDir().mkpath(tool.Staging());
    const QString part = tool.Staging() + "/emmc_part_list";
    WriteFile(part, partList);
    // The list must be replaced even when its owner may only read it.
    QFile::setPermissions(part, QFileDevice::ReadOwner);

    ImageBurnLogic logic(tool.Tool());
    logic.WriteGptPartList(part, 0);
    QCOMPARE(ReadFile(part), expected);
    // No temporary or backup file may remain beside the list.
    QVERIFY(FileNames(tool.Staging()) == QStringList{"emmc_part_list"});
}

void TestListVariants::gptDoesNotWriteThroughLinks()
{
    ToolFolder tool;
    QDir().mkpath(tool.Staging());
    const QString outside = tool.Outside("o") + "/list";
    WriteFile(outside, "uboot,0,4,\n");
    QVERIFY(QFile::link(outside, tool.Staging() + "/emmc_part_list"));
    WriteFile(tool.Staging() + "/emmc_image_list", "a,b,c\n");
    // This link stays inside the staging folder, unlike the one above, and its target must be
    // spared as well.
    QVERIFY(QFile::link(tool.Staging() + "/emmc_image_list", tool.Staging() + "/image_link"));

    ImageBurnLogic logic(tool.Tool());
    logic.WriteGptPartList(tool.Staging() + "/emmc_part_list", 0);
    QCOMPARE(ReadFile(outside), QByteArray("uboot,0,4,\n"));
    // With devinfo present, writing through the link would remove the three-field "a,b,c" line
    // from the target.
    WriteFile(tool.Staging() + "/p", "devinfo,0,1,\n");
    logic.DropDevinfoImages(tool.Staging() + "/p", tool.Staging() + "/image_link");
    QCOMPARE(ReadFile(tool.Staging() + "/emmc_image_list"), QByteArray("a,b,c\n"));
}

void TestListVariants::checkDevinfoMessages()
{
    ToolFolder tool;
    ImageBurnLogic logic(tool.Tool());
    QSignalSpy spy(&logic, &ImageBurnLogic::SendLog);
    QVERIFY(!logic.IsEraseDevinfo());
    logic.SetCheckDevinfo(true);
    QVERIFY(logic.IsEraseDevinfo());
    logic.SetCheckDevinfo(false);
    QVERIFY(!logic.IsEraseDevinfo());
    // One message per switch, in call order. The flag is false for turning erasing on and true for
    // cancelling it, so it does not mirror the setting.
    QCOMPARE(Messages(spy),
             (QList<QPair<QString, bool>>{{"选中擦除Devinfo，烧写时会擦除SN,ETH MAC等信息！", false},
                                          {"已取消擦除Devinfo，烧写时不会擦除SN,ETH MAC等信息！", true}}));
}

QTEST_GUILESS_MAIN(TestListVariants)
#include "tst_listvariants.moc"
