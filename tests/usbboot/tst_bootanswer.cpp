// The answer side of the board protocol on its own: which answer a request
// name gets, the header, and how each payload is cut into pieces.

#include "UsbBoot/BootAnswer.h"

#include <QtTest>

#include <algorithm>
#include <vector>

// Drives the answer code through tables of rows, with no board, file or thread involved. One table
// maps names to an AnswerKind, the next turns a kind into a payload size, and the last sets up an
// AnswerState by hand and asks BuildAnswerPiece for the one piece due at that point. No transfer
// is played through: the header flag and sent count in a row stand for what went before, so rows
// do not depend on one another. The metatype declaration lets AnswerKind travel through Qt's test
// tables and must stay outside any namespace, ahead of its first use there.
Q_DECLARE_METATYPE(AnswerKind)

namespace {

// 1048580 in decimal, four more than 1 MiB. The file rows below derive offsets and lengths from
// it; their 3000000-byte file must stay between two and three pieces long for the first, middle
// and last rows to hold.
constexpr std::size_t kFull = 0x100004; // the service's piece size

// Bytes of a header or payload as written on the wire.
QByteArray bytes(std::initializer_list<int> list)
{
    // Takes ints so that 0xFF can be listed without a narrowing error where char is signed. Zeros
    // are appended like other bytes, which the four trailing zeros of a header rely on.
    QByteArray out;
    for (int b : list)
        out.append(static_cast<char>(b));
    return out;
}

} // namespace

// Qt Test runs the private slots in declaration order and pairs a test with its table by the _data
// suffix, so the two must be renamed together or QFETCH finds no data.
class TestBootAnswer : public QObject
{
    Q_OBJECT
private slots:
    void kinds_data();
    void kinds();
    void payloadSizes_data();
    void payloadSizes();
    void pieces_data();
    void pieces();
};

// The rows pin a case-sensitive search anywhere in the name, first for 07_IMAGE, then for
// 06_IMAGE. A name with neither, the empty one included, is a File.
void TestBootAnswer::kinds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<AnswerKind>("kind");
    QTest::newRow("0x07 by id") << "07_IMAGE" << AnswerKind::FileSize;
    QTest::newRow("0x06 by id") << "06_IMAGE" << AnswerKind::DevPath;
    QTest::newRow("0x0a by id is a file") << "0a_IMAGE" << AnswerKind::File;
    QTest::newRow("named file") << "a.bin" << AnswerKind::File;
    QTest::newRow("07 inside a folder name") << "sub/07_IMAGE.bin" << AnswerKind::FileSize;
    QTest::newRow("06 inside a name") << "x06_IMAGEy" << AnswerKind::DevPath;
    // 06_IMAGE stands first in the text, so it is not the position that decides but the order of
    // the checks.
    QTest::newRow("07 wins over 06") << "06_IMAGE07_IMAGE" << AnswerKind::FileSize;
    QTest::newRow("upper-case hex is a file") << "0A_IMAGE" << AnswerKind::File;
    QTest::newRow("lower-case image is a file") << "07_image" << AnswerKind::File;
    QTest::newRow("empty") << "" << AnswerKind::File;
}

void TestBootAnswer::kinds()
{
    QFETCH(QString, name);
    QFETCH(AnswerKind, kind);
    QCOMPARE(AnswerKindForName(name.toStdString()), kind);
}

void TestBootAnswer::payloadSizes_data()
{
    QTest::addColumn<AnswerKind>("kind");
    QTest::addColumn<uint>("fileSize");
    QTest::addColumn<QByteArray>("devPath");
    QTest::addColumn<uint>("size");
    QTest::newRow("file size") << AnswerKind::FileSize << 777u << QByteArray("2-4.1") << 4u;
    // Five characters of 2-4.1 and the NUL make 6; the 777 is there to show that this kind ignores
    // the file size.
    QTest::newRow("device path and NUL") << AnswerKind::DevPath << 777u << QByteArray("2-4.1") << 6u;
    QTest::newRow("bus only") << AnswerKind::DevPath << 0u << QByteArray("3-") << 3u;
    QTest::newRow("file") << AnswerKind::File << 777u << QByteArray("2-4.1") << 777u;
    QTest::newRow("empty file") << AnswerKind::File << 0u << QByteArray("2-4.1") << 0u;
    // The top of the 32-bit range must come through unchanged. Adding the 8 header bytes to it,
    // for instance, would wrap round to 7.
    QTest::newRow("largest file") << AnswerKind::File << 0xFFFFFFFFu << QByteArray("2-4.1") << 0xFFFFFFFFu;
}

void TestBootAnswer::payloadSizes()
{
    QFETCH(AnswerKind, kind);
    QFETCH(uint, fileSize);
    QFETCH(QByteArray, devPath);
    QFETCH(uint, size);
    // The view covers the path without its NUL; the function adds that one byte itself.
    QCOMPARE(AnswerPayloadSize(kind, fileSize, std::string_view(devPath.constData(), devPath.size())), size);
}

// A row is a state, a buffer size and the piece expected from them. The announced payload is kept
// apart from fileSize because the two can differ. Where fromFile is false the offset is not
// compared, and where it is true built is not; those cells are fillers.
void TestBootAnswer::pieces_data()
{
    QTest::addColumn<AnswerKind>("kind");
    QTest::addColumn<uint>("payload");     // announced in the header
    QTest::addColumn<uint>("fileSize");
    QTest::addColumn<QByteArray>("devPath");
    QTest::addColumn<bool>("headerSent");
    QTest::addColumn<uint>("sent");
    QTest::addColumn<qulonglong>("cap");
    // What comes out: the built bytes (empty for a file's piece), whether the
    // caller reads the file, where and how much.
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<uint>("offset");
    QTest::addColumn<qulonglong>("len");

    const QByteArray dev("2-4.1");
    // The header: length little-endian, four zero bytes.
    QTest::newRow("header of a file")
        << AnswerKind::File << 0x01020304u << 0x01020304u << dev << false << 0u << qulonglong(kFull)
        << bytes({0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0}) << false << 0u << 8ull;
    // The header announces the 4 bytes of the payload, not the 777 which that payload will carry.
    QTest::newRow("header of 0x07")
        << AnswerKind::FileSize << 4u << 777u << dev << false << 0u << qulonglong(kFull)
        << bytes({4, 0, 0, 0, 0, 0, 0, 0}) << false << 0u << 8ull;
    QTest::newRow("header of 0x06")
        << AnswerKind::DevPath << 6u << 0u << dev << false << 0u << qulonglong(kFull)
        << bytes({6, 0, 0, 0, 0, 0, 0, 0}) << false << 0u << 8ull;
    QTest::newRow("header of an empty file")
        << AnswerKind::File << 0u << 0u << dev << false << 0u << qulonglong(kFull)
        << bytes({0, 0, 0, 0, 0, 0, 0, 0}) << false << 0u << 8ull;
    QTest::newRow("header of the largest file")
        << AnswerKind::File << 0xFFFFFFFFu << 0xFFFFFFFFu << dev << false << 0u << qulonglong(kFull)
        << bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}) << false << 0u << 8ull;
    // Seven bytes cannot hold the 8-byte header, so length 0 is expected: unlike a payload, the
    // header is not split over pieces.
    QTest::newRow("buffer smaller than the header")
        << AnswerKind::File << 10u << 10u << dev << false << 0u << 7ull
        << QByteArray() << false << 0u << 0ull;

    // 0x07: the size of the file opened last, 0 before any.
    QTest::newRow("0x07 payload")
        << AnswerKind::FileSize << 4u << 777u << dev << true << 0u << qulonglong(kFull)
        << bytes({0x09, 0x03, 0, 0}) << false << 0u << 4ull;
    QTest::newRow("0x07 before any file")
        << AnswerKind::FileSize << 4u << 0u << dev << true << 0u << qulonglong(kFull)
        << bytes({0, 0, 0, 0}) << false << 0u << 4ull;
    QTest::newRow("0x07 sent")
        << AnswerKind::FileSize << 4u << 777u << dev << true << 4u << qulonglong(kFull)
        << QByteArray() << false << 0u << 0ull;

    // 0x06: the device path and its NUL.
    QTest::newRow("0x06 payload")
        << AnswerKind::DevPath << 6u << 0u << dev << true << 0u << qulonglong(kFull)
        << QByteArray("2-4.1\0", 6) << false << 0u << 6ull;
    QTest::newRow("0x06 in small pieces, first")
        << AnswerKind::DevPath << 6u << 0u << dev << true << 0u << 4ull
        << QByteArray("2-4.") << false << 0u << 4ull;
    // 4 of 6 bytes are out, so 2 remain, fewer than the buffer takes: the last character and the
    // NUL. The explicit length keeps that NUL in the expected bytes.
    QTest::newRow("0x06 in small pieces, rest")
        << AnswerKind::DevPath << 6u << 0u << dev << true << 4u << 4ull
        << QByteArray("1\0", 2) << false << 0u << 2ull;
    // The path and its NUL need 6 bytes, but the limit is the announced 3, so the text is cut and
    // no NUL is sent.
    QTest::newRow("0x06 never past the header's length")
        << AnswerKind::DevPath << 3u << 0u << dev << true << 0u << qulonglong(kFull)
        << QByteArray("2-4") << false << 0u << 3ull;

    // A file: pieces of at most the buffer, read by the caller where the
    // board stands, never past what the header announced.
    QTest::newRow("file smaller than a piece")
        << AnswerKind::File << 777u << 777u << dev << true << 0u << qulonglong(kFull)
        << QByteArray() << true << 0u << 777ull;
    QTest::newRow("file first piece")
        << AnswerKind::File << 3000000u << 3000000u << dev << true << 0u << qulonglong(kFull)
        << QByteArray() << true << 0u << qulonglong(kFull);
    QTest::newRow("file middle piece")
        << AnswerKind::File << 3000000u << 3000000u << dev << true << uint(kFull) << qulonglong(kFull)
        << QByteArray() << true << uint(kFull) << qulonglong(kFull);
    // Two pieces put 2097160 bytes behind the board, and 3000000 - 2097160 leaves 902840 to read
    // from that offset.
    QTest::newRow("file last piece")
        << AnswerKind::File << 3000000u << 3000000u << dev << true << uint(2 * kFull) << qulonglong(kFull)
        << QByteArray() << true << uint(2 * kFull) << qulonglong(3000000 - 2 * kFull);
    QTest::newRow("file exactly one piece")
        << AnswerKind::File << uint(kFull) << uint(kFull) << dev << true << 0u << qulonglong(kFull)
        << QByteArray() << true << 0u << qulonglong(kFull);
    // The flag stays true with nothing left to read, so the zero length, not the flag, tells the
    // caller that the file is done.
    QTest::newRow("file all sent")
        << AnswerKind::File << 777u << 777u << dev << true << 777u << qulonglong(kFull)
        << QByteArray() << true << 777u << 0ull;
    QTest::newRow("empty file")
        << AnswerKind::File << 0u << 0u << dev << true << 0u << qulonglong(kFull)
        << QByteArray() << true << 0u << 0ull;
    // The limit comes from uPayloadSize and not from uFileSize: 100 of the 5000 bytes are offered,
    // as many as the board was told to expect.
    QTest::newRow("file grown after its header")
        << AnswerKind::File << 100u << 5000u << dev << true << 0u << qulonglong(kFull)
        << QByteArray() << true << 0u << 100ull;
}

void TestBootAnswer::pieces()
{
    QFETCH(AnswerKind, kind);
    QFETCH(uint, payload);
    QFETCH(uint, fileSize);
    QFETCH(QByteArray, devPath);
    QFETCH(bool, headerSent);
    QFETCH(uint, sent);
    QFETCH(qulonglong, cap);
    QFETCH(QByteArray, built);
    QFETCH(bool, fromFile);
    QFETCH(uint, offset);
    QFETCH(qulonglong, len);

    AnswerState state;
    state.kind = kind;
    state.uPayloadSize = payload;
    state.uFileSize = fileSize;
    // Points into the local devPath, which outlives the BuildAnswerPiece call below.
    state.devPath = std::string_view(devPath.constData(), devPath.size());
    state.bHeaderSent = headerSent;
    state.uSent = sent;

    // An exact-size buffer, filled with a marker: nothing may be written past
    // the piece (nor past the buffer, caught under AddressSanitizer).
    std::vector<unsigned char> buf(cap, 0xA5);
    const AnswerPiece piece = BuildAnswerPiece(state, buf.data(), buf.size());
    // Compared first because QCOMPARE leaves the function on a mismatch: the slices below use uLen
    // as a bound, and the expected lengths all fit their buffers.
    QCOMPARE(qulonglong(piece.uLen), len);
    QCOMPARE(piece.bFromFile, fromFile);
    if (fromFile) {
        QCOMPARE(piece.uFileOffset, offset);
        // For a file the function names a range and the caller does the reading, so the whole
        // buffer must still hold the marker.
        QVERIFY(std::all_of(buf.begin(), buf.end(), [](unsigned char c) { return c == 0xA5; }));
    } else {
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buf.data()), int(piece.uLen)), built);
        QVERIFY(std::all_of(buf.begin() + piece.uLen, buf.end(), [](unsigned char c) { return c == 0xA5; }));
    }
}

QTEST_GUILESS_MAIN(TestBootAnswer)
#include "tst_bootanswer.moc"
