#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// SHA-256 fingerprints of a staged image set.
//
// Every staged file is hashed (OpenSSL's libcrypto, which uses the CPU's
// SHA instructions where there are any); the hashes are written as a
// manifest in the format `sha256sum -c` reads, and the set's fingerprint is
// the SHA-256 of that manifest. A release package may carry a manifest of its
// own, which the files are checked against.
namespace fingerprint {

// The manifest's file name, in the staging folder and in a release folder.
inline const char* ManifestName()
{
    return "SHA256SUMS";
}

// Lower-case hex SHA-256 of a byte string.
QByteArray Sha256Hex(const QByteArray& data);

// Lower-case hex SHA-256 of a file's content; empty when it cannot be read
// or fnCancel returned true between blocks.
QByteArray HashFile(const QString& strPath, const std::function<bool()>& fnCancel = {});

// One manifest line per file, in the given order: the hash, two spaces, the
// name; a name with a backslash or a line feed is escaped as sha256sum does
// (the line then starts with a backslash).
struct Entry
{
    QString strName;
    QByteArray hash;  // lower-case hex
};
QByteArray BuildManifest(const QList<Entry>& entries);

// A release manifest as read from a file: name -> lower-case hex hash.
// Blank lines and lines starting with '#' are skipped; "./name" is taken as
// "name". iBadLine receives the 1-based number of the first line that is no
// manifest line (0 when every line is one).
struct Parsed
{
    QMap<QString, QByteArray> mapHashes;
    QStringList lstOrder;  // names in the order they are listed
    int iBadLine = 0;
};
Parsed ParseManifest(const QByteArray& content);

// Hashes files on threads of their own while the caller copies the next one:
// Add queues a file, Finish waits for the queue to drain and returns the
// hashes by name (a file that could not be read gets an empty hash). Several
// files are hashed at once, so hashing keeps up with a fast copy. The
// destructor cancels and joins.
class PipelinedHasher
{
public:
    explicit PipelinedHasher(std::function<bool()> fnCancel);
    ~PipelinedHasher();
    PipelinedHasher(const PipelinedHasher&) = delete;
    PipelinedHasher& operator=(const PipelinedHasher&) = delete;

    void Add(const QString& strName, const QString& strPath);
    QMap<QString, QByteArray> Finish();

private:
    void Run();

    std::function<bool()> fnCancel;
    std::mutex mtx;
    std::condition_variable cv;
    std::deque<std::pair<QString, QString>> queue;
    QMap<QString, QByteArray> mapDone;
    bool bNoMore = false;
    std::atomic<bool> bStop{false};
    std::vector<std::thread> threads;
};

}  // namespace fingerprint
