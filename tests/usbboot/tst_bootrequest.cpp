// The board-facing parsers on their own: the image request scanner, the file
// name checks and the device path text.

#include "UsbBoot/BootRequest.h"

#include <QtTest>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Packets made by req() or by hand go through scan(), whose callback stores one of these per
// request and ends the program if a text breaks the bounds. The tests compare that list, in the
// order found, with the ScanResult and the expected values; the name, id and device path helpers
// are checked from tables without it. Since name is empty both for a plain id and for a named
// request with no text, id has to be read to tell them apart.
struct Found
{
    unsigned char id;
    QByteArray name; // only for named requests
};

// Runs the scanner over an exact-size heap copy, so any read past the end is
// a read outside the allocation (caught under AddressSanitizer), and checks
// every text handed to the callback lies inside the data.
QVector<Found> scan(const QByteArray& bytes, ScanResult* pResult = nullptr, int iForcedConsumed = -1)
{
    // A QByteArray keeps a NUL behind its last byte, which would end an unterminated name and hide
    // an overread. The vector holds no such extra byte.
    std::vector<unsigned char> data(bytes.begin(), bytes.end());
    const unsigned char* begin = data.data();
    const unsigned char* end = begin + data.size();
    QVector<Found> found;
    const ScanResult r = ScanImageRequests(begin, data.size(), [&](unsigned char id, const char* rest) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(rest);
        // Equal to end is allowed: in req(0x06) the id is the last of 11 bytes, so the text after
        // it starts at the end. qFatal is used because the bare return in QVERIFY does not fit a
        // lambda that returns a value.
        if (p < begin || p > end)
            qFatal("text handed to the callback lies outside the data");
        Found f{id, QByteArray()};
        int consumed = static_cast<int>(kImgReqBaseLen);
        if (id == kImgIdByName) {
            // The search stops at end and must come before the name is built, since
            // QByteArray(rest) reads on to the first NUL wherever that is.
            const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
            if (nul == nullptr)
                qFatal("named request handed over without its NUL");
            f.name = QByteArray(rest);
            // Marker and id take 11 bytes; u-boot.bin adds 10 and its NUL 1, so 22 are claimed.
            consumed += f.name.size() + 1;
        }
        found.push_back(f);
        // A negative value means the honest length is returned; anything from 0 up replaces it, so
        // that 0 can be tested too.
        return iForcedConsumed >= 0 ? iForcedConsumed : consumed;
    });
    if (pResult)
        *pResult = r;
    return found;
}

// Only the by-name id gets a name and NUL: req(0x06) is 11 bytes long, req(0xFF, "a") 13. A name
// passed with another id is dropped.
QByteArray req(unsigned char id, const QByteArray& name = QByteArray())
{
    QByteArray b("i*m*g*r*q*");
    b.append(static_cast<char>(id));
    if (id == kImgIdByName) {
        b.append(name);
        b.append('\0');
    }
    return b;
}

} // namespace

// Tests without a _data slot run once and loop over their own input. A qFatal inside scan() ends
// the process, so the tests after it do not run.
class TestBootRequest : public QObject
{
    Q_OBJECT

private slots:
    void scanner_data();
    void scanner();
    void packetFullOfMarkers();
    void bogusConsumedStaysInside();
    void randomBytes();

    void safeNames_data();
    void safeNames();
    void idNames_data();
    void idNames();
    void devPath_data();
    void devPath();
    void printable();
};

// Truncated means that the whole marker is there but the id, or the NUL of a name, is not. A
// partial marker is plain text.
void TestBootRequest::scanner_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("ids");     // ids found, in order
    QTest::addColumn<QByteArray>("names");   // names of named requests, joined by '|'
    QTest::addColumn<bool>("truncated");

    QTest::newRow("id 06 alone") << req(0x06) << QByteArray("\x06") << QByteArray() << false;
    QTest::newRow("named") << req(0xFF, "u-boot.bin") << QByteArray("\xff") << QByteArray("u-boot.bin") << false;
    QTest::newRow("console text before request")
        << (QByteArray("DDR init ok\r\nload ") + req(0x07)) << QByteArray("\x07") << QByteArray() << false;
    // The length 9 keeps both NULs in the data; without it the array would end after "boot". NULs
    // ahead of a marker must not stop the scan.
    QTest::newRow("request after NUL-ended strings")
        << (QByteArray("boot\0rom\0", 9) + req(0x0a)) << QByteArray("\x0a") << QByteArray() << false;
    QTest::newRow("two back to back, text between")
        << (req(0x06) + "xx" + req(0xFF, "eMMCimg/emmc_part_list") + "tail")
        << QByteArray("\x06\xff") << QByteArray("eMMCimg/emmc_part_list") << false;
    // Zero is an id like others. The expected array needs its length of 1, as the literal alone
    // would give an empty one.
    QTest::newRow("id byte zero") << req(0x00) << QByteArray("\x00", 1) << QByteArray() << false;
    // The names column looks the same as for a row without named requests; the 0xff in ids proves
    // that the request was found.
    QTest::newRow("empty name") << req(0xFF, "") << QByteArray("\xff") << QByteArray("") << false;
    QTest::newRow("marker split by NUL") << QByteArray("i*m*g\0r*q*\x06", 11) << QByteArray() << QByteArray() << false;
    QTest::newRow("marker at the very end") << QByteArray("abc i*m*g*r*q*") << QByteArray() << QByteArray() << true;
    QTest::newRow("partial marker at the end") << QByteArray("abc i*m*g*r") << QByteArray() << QByteArray() << false;
    QTest::newRow("named without NUL")
        << QByteArray("i*m*g*r*q*\xffu-boot.b") << QByteArray() << QByteArray() << true;
    QTest::newRow("named, id is the last byte") << QByteArray("i*m*g*r*q*\xff") << QByteArray() << QByteArray() << true;
    QTest::newRow("complete request, then a truncated one")
        << (req(0x06) + "i*m*g*r*q*") << QByteArray("\x06") << QByteArray() << true;
    QTest::newRow("nothing") << QByteArray() << QByteArray() << QByteArray() << false;
}

void TestBootRequest::scanner()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, ids);
    QFETCH(QByteArray, names);
    QFETCH(bool, truncated);

    ScanResult r;
    const QVector<Found> found = scan(data, &r);
    QByteArray gotIds;
    QList<QByteArray> gotNames;
    for (const Found& f : found) {
        gotIds.append(static_cast<char>(f.id));
        if (f.id == kImgIdByName)
            gotNames << f.name;
    }
    QCOMPARE(gotIds, ids);
    QCOMPARE(gotNames.join('|'), names);
    // The count must match the callbacks made, so a request held back for want of its NUL is not
    // counted.
    QCOMPARE(r.iRequests, found.size());
    QCOMPARE(r.bTruncated, truncated);
}

void TestBootRequest::packetFullOfMarkers()
{
    // 1024 bytes of back-to-back markers with id 0x06: 93 whole requests and
    // a cut-off marker at the end.
    QByteArray packet;
    while (packet.size() < 1024)
        packet += req(0x06);
    packet.truncate(1024);
    ScanResult r;
    const QVector<Found> found = scan(packet, &r);
    // 93 x 11 = 1023, so the bytes left over are too few for another request.
    QCOMPARE(found.size(), 1024 / 11);
    QVERIFY(r.bTruncated == false); // the tail "i*m*g" is not a marker yet

    // Named requests filling the packet, the last name cut off.
    QByteArray named;
    while (named.size() < 1024)
        named += req(0xFF, "a");
    named.truncate(1024);
    const QVector<Found> foundNamed = scan(named, &r);
    // 78 x 13 = 1014 leaves 10 bytes, exactly a marker without its id, which is enough to report
    // truncation.
    QCOMPARE(foundNamed.size(), 1024 / 13);
    QVERIFY(r.bTruncated);
}

void TestBootRequest::bogusConsumedStaysInside()
{
    // Whatever length the callback claims, the scan stays inside the data
    // and still finds every request.
    const QByteArray data = req(0x06) + req(0x07) + req(0xFF, "x");
    // Taken as is, 0 would find the same request again and again, 1 and 5 would land inside the
    // first marker, and 100000 would jump past the 35 bytes. Three finds each time show that no
    // request is repeated or skipped.
    for (int forced : {0, 1, 5, 100000}) {
        const QVector<Found> found = scan(data, nullptr, forced);
        QCOMPARE(found.size(), 3);
    }
}

void TestBootRequest::randomBytes()
{
    // The fixed seed makes a failing round come back with the same bytes.
    std::mt19937 rng(12345);
    const QByteArray marker("i*m*g*r*q*");
    for (int round = 0; round < 3000; ++round) {
        QByteArray data;
        const int len = static_cast<int>(rng() % 1025);
        for (int i = 0; i < len; ++i) {
            // Bias towards the marker's own characters and NULs.
            const unsigned v = rng() % 8;
            // 0 gives a NUL, 1 to 3 one marker character, 4 the whole marker if its 10 bytes still
            // fit, and the rest any byte. Whole markers are put in because single characters would
            // hardly ever line up into one by chance.
            if (v == 0)
                data.append('\0');
            else if (v < 4)
                data.append(marker.at(static_cast<int>(rng() % marker.size())));
            else if (v == 4 && data.size() + marker.size() <= len)
                data.append(marker);
            else
                data.append(static_cast<char>(rng() & 0xFF));
        }
        // A whole marker adds 10 bytes in one turn of a loop that still makes len turns, so the
        // data can grow past len.
        data.truncate(len);
        const QVector<Found> found = scan(data);
        // A request takes at least 11 bytes, so 1024 bytes hold 93 at most. The bounds checks
        // inside scan() do the rest of the testing.
        QVERIFY(found.size() <= len / static_cast<int>(kImgReqBaseLen));
    }
}

// Refused are empty names, a leading slash or backslash, a letter followed by a colon, and ".." as
// a whole path component. No row depends on the platform, so backslashes separate and drive
// letters are refused everywhere.
void TestBootRequest::safeNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("safe");

    QTest::newRow("plain") << QByteArray("u-boot.bin") << true;
    QTest::newRow("sub-folder") << QByteArray("eMMCimg/emmc_part_list") << true;
    // Two dots are refused as a complete component, not as a substring.
    QTest::newRow("dots inside a name") << QByteArray("a..b.img") << true;
    QTest::newRow("three dots") << QByteArray("eMMCimg/.../x") << true;
    QTest::newRow("current folder") << QByteArray("./x") << true;
    QTest::newRow("digit and colon") << QByteArray("1:x") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("absolute") << QByteArray("/etc/passwd") << false;
    QTest::newRow("backslash root") << QByteArray("\\windows\\x") << false;
    QTest::newRow("drive letter") << QByteArray("C:x") << false;
    QTest::newRow("drive letter, lower case") << QByteArray("c:\\boot.ini") << false;
    QTest::newRow("parent first") << QByteArray("../x") << false;
    QTest::newRow("parent alone") << QByteArray("..") << false;
    QTest::newRow("parent inside") << QByteArray("eMMCimg/../../x") << false;
    QTest::newRow("parent last") << QByteArray("eMMCimg/..") << false;
    QTest::newRow("parent with backslashes") << QByteArray("a\\..\\b") << false;
    QTest::newRow("parent, mixed separators") << QByteArray("a/..\\b") << false;
}

void TestBootRequest::safeNames()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, safe);
    QCOMPARE(IsSafeImageName(name.toStdString()), safe);
}

// An id becomes two lower-case hex digits, padded with a zero, before _IMAGE. The case and padding
// matter because answers are chosen by looking for exactly 06_IMAGE or 07_IMAGE.
void TestBootRequest::idNames_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("06") << 0x06 << "06_IMAGE";
    QTest::newRow("07") << 0x07 << "07_IMAGE";
    QTest::newRow("0a lower case") << 0x0a << "0a_IMAGE";
    QTest::newRow("00") << 0x00 << "00_IMAGE";
    QTest::newRow("fe") << 0xfe << "fe_IMAGE";
}

void TestBootRequest::idNames()
{
    QFETCH(int, id);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(ImageNameForId(static_cast<unsigned char>(id))), name);
}

void TestBootRequest::devPath_data()
{
    QTest::addColumn<int>("bus");
    QTest::addColumn<QByteArray>("ports");
    QTest::addColumn<QString>("path");
    QTest::newRow("behind a hub") << 2 << QByteArray("\x04\x01") << "2-4.1";
    QTest::newRow("root port") << 1 << QByteArray("\x07") << "1-7";
    // The dash is written even with no port after it; from the second port on, dots separate the
    // numbers.
    QTest::newRow("no ports") << 3 << QByteArray() << "3-";
    QTest::newRow("deepest") << 1 << QByteArray("\x01\x02\x03\x04\x05\x06\x07") << "1-1.2.3.4.5.6.7";
    // Port bytes must be read as unsigned: 0xff is 255, not -1.
    QTest::newRow("wide numbers") << 12 << QByteArray("\x0f\xff") << "12-15.255";
}

void TestBootRequest::devPath()
{
    QFETCH(int, bus);
    QFETCH(QByteArray, ports);
    QFETCH(QString, path);
    QCOMPARE(QString::fromStdString(FormatDevPath(bus, reinterpret_cast<const std::uint8_t*>(ports.constData()),
                                                  ports.size())),
             path);
}

void TestBootRequest::printable()
{
    // Control characters and 0x7F become \x and two lower-case hex digits. The input literal is
    // split before the c because the hex escape would otherwise take it in as a third digit.
    QCOMPARE(QString::fromStdString(PrintableText("a\nb\r\x7f" "c")), QString("a\\x0ab\\x0d\\x7fc"));
    // UTF-8 folder names stay readable.
    const std::string utf8 = "/home/\xe5\x9b\xbe/images/x";
    // Bytes from 0x80 up must pass unchanged, or a multi-byte character would be torn into
    // escapes.
    QCOMPARE(PrintableText(utf8), utf8);
}

QTEST_GUILESS_MAIN(TestBootRequest)
#include "tst_bootrequest.moc"
