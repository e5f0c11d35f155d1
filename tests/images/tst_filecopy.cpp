// The platform's fast file copy: content and permissions, refusals, cancel
// and read errors, never a partial target and never through a link.

#include "platform/FileCopy.h"

#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

bool Write(const QString& strPath, const QByteArray& data)
{
    QFile f(strPath);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The marker text keeps a file that cannot be opened apart from an empty one.
QByteArray Read(const QString& strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Repeatable pseudo-random bytes from a fixed seed, so a block that is lost, repeated or misplaced
// changes the comparison. The seed must not be zero, because the shifts and xors would then yield
// only zeros.
QByteArray Pattern(qint64 size)
{
    QByteArray data(static_cast<int>(size), Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (int i = 0; i < data.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<char>(x);
    }
    return data;
}

} // namespace

class TestFileCopy : public QObject
{
    Q_OBJECT

private slots:
    void copiesContent_data();
    void copiesContent();
    void keepsPermissionBits();
    void refusesExistingTarget();
    void refusesTargetLink();
    void refusesBadSource_data();
    void refusesBadSource();
    void cancelLeavesNoTarget_data();
    void cancelLeavesNoTarget();
    void readErrorLeavesNoTarget();
    void fileWithoutSizeIsRead();
};

void TestFileCopy::copiesContent_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    // 1048579 bytes, three past a whole MiB, so a short remainder has to be copied as well. The
    // next row does the same at 70 MiB plus 7 bytes.
    QTest::newRow("odd size") << qint64(1024 * 1024 + 3);
    QTest::newRow("more than one block") << qint64(70) * 1024 * 1024 + 7;
}

void TestFileCopy::copiesContent()
{
    QFETCH(qint64, size);
    QTemporaryDir dir;
    // The space and the Chinese characters check that both paths are encoded properly on their way
    // to the system.
    const QString src = dir.path() + "/src 镜像";
    const QString dst = dir.path() + "/dst 镜像";
    const QByteArray data = Pattern(size);
    QVERIFY(Write(src, data));

    QString err;
    QVERIFY2(CopyFileFast(src, dst, {}, &err), qPrintable(err));
    QCOMPARE(QFileInfo(dst).size(), size);
    QVERIFY(Read(dst) == data);
}

void TestFileCopy::keepsPermissionBits()
{
    QTemporaryDir dir;
    const QString src = dir.path() + "/src";
    const QString dst = dir.path() + "/dst";
    QVERIFY(Write(src, "x"));
    // On Unix this is mode 0440. The source has no write bit, so the copy must be able to fill a
    // target that ends up read-only.
    const auto perms = QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(src, perms));
    // The umask belongs to the whole process. It is restored before the result is checked, since a
    // failing QVERIFY returns from the function at once.
    const mode_t old = ::umask(022);
    const bool ok = CopyFileFast(src, dst);
    ::umask(old);
    QVERIFY(ok);
    QCOMPARE(QFile::permissions(dst), QFile::permissions(src));
}

void TestFileCopy::refusesExistingTarget()
{
    QTemporaryDir dir;
    QVERIFY(Write(dir.path() + "/src", "new"));
    QVERIFY(Write(dir.path() + "/dst", "old"));
    QString err;
    QVERIFY(!CopyFileFast(dir.path() + "/src", dir.path() + "/dst", {}, &err));
    QVERIFY(!err.isEmpty());
    QCOMPARE(Read(dir.path() + "/dst"), QByteArray("old"));
}

void TestFileCopy::refusesTargetLink()
{
    QTemporaryDir dir;
    QVERIFY(Write(dir.path() + "/src", "data"));
    // The link dangles, so an existence test that follows links would call the target free.
    // Writing through it would create the outside file, which the last check rules out.
    QVERIFY(QFile::link(dir.path() + "/outside", dir.path() + "/dst"));
    QVERIFY(!CopyFileFast(dir.path() + "/src", dir.path() + "/dst"));
    QVERIFY(!QFileInfo::exists(dir.path() + "/outside"));
}

void TestFileCopy::refusesBadSource_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("folder") << "folder";
    // Opening a FIFO for reading normally blocks until a writer appears, so a copy that does not
    // refuse it may hang rather than fail.
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("dangling link") << "dangling";
}

void TestFileCopy::refusesBadSource()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString src = dir.path() + "/src";
    if (kind == "folder")
        QVERIFY(QDir().mkdir(src));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(src).constData(), 0600), 0);
    else if (kind == "dangling")
        QVERIFY(QFile::link(dir.path() + "/nothing", src));

    QVERIFY(!CopyFileFast(src, dir.path() + "/dst"));
    QVERIFY(!QFileInfo::exists(dir.path() + "/dst"));
}

void TestFileCopy::cancelLeavesNoTarget_data()
{
    QTest::addColumn<int>("allowedAsks");
    QTest::newRow("before the first block") << 0;
    QTest::newRow("within the file") << 2;
}

void TestFileCopy::cancelLeavesNoTarget()
{
    QFETCH(int, allowedAsks);
    QTemporaryDir dir;
    const QString src = dir.path() + "/src";
    QVERIFY(Write(src, Pattern(100 * 1024 * 1024)));

    int iAsks = 0;
    // Returning true cancels. With 2 allowed asks, the first two calls return false and the third
    // returns true, leaving the counter at 3; with 0, the very first call cancels.
    const bool ok = CopyFileFast(src, dir.path() + "/dst", [&] { return iAsks++ >= allowedAsks; });
    // Success after no more than the allowed asks means the copy ended before a cancel was
    // requested. The row with 0 gets no such way out: the callback must be asked before any
    // copying.
    if (ok && allowedAsks > 0 && iAsks <= allowedAsks)
        QSKIP("the file system cloned the file in one step");
    QVERIFY(!ok);
    QVERIFY(iAsks > allowedAsks);
    QVERIFY(!QFileInfo::exists(dir.path() + "/dst"));
}

void TestFileCopy::readErrorLeavesNoTarget()
{
    // Reading this file fails at offset 0 (no memory is mapped there), for
    // every user.
    QTemporaryDir dir;
    QString err;
    QVERIFY(!CopyFileFast("/proc/self/mem", dir.path() + "/dst", {}, &err));
    QVERIFY(!err.isEmpty());
    QVERIFY(!QFileInfo::exists(dir.path() + "/dst"));
}

void TestFileCopy::fileWithoutSizeIsRead()
{
    // A pseudo file reports size 0 but has content.
    QTemporaryDir dir;
    // Confirms the premise first: a copy that trusted the reported size would stop at once and
    // leave an empty target.
    QVERIFY(QFileInfo("/proc/self/status").size() == 0);
    QVERIFY(CopyFileFast("/proc/self/status", dir.path() + "/dst"));
    // Only a field name is looked for, because the status text can change between two reads and an
    // exact comparison would be unreliable.
    QVERIFY(Read(dir.path() + "/dst").contains("Name:"));
}

QTEST_GUILESS_MAIN(TestFileCopy)
#include "tst_filecopy.moc"
