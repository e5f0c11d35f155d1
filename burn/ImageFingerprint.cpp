/*
 * Computes SHA-256 digests through OpenSSL's EVP calls, turns lists of hashes into manifest text
 * and back, and hashes files on worker threads. Failures come back as values: an empty byte array
 * for a hash, a non-zero iBadLine for a manifest. In the threaded part, Add puts name and path
 * pairs on a queue, Run takes them off, hashes them through HashFile and files the results by
 * name. The queue, the result map and bNoMore are shared under one mutex. Finish closes the queue
 * and joins the workers, so every Add has to come before it.
 */
#include "burn/ImageFingerprint.h"

#include "platform/ThreadName.h"

#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace fingerprint {

namespace {

struct CtxFree
{
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

QByteArray Hex(const unsigned char* digest, unsigned int len)
{
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(len)).toHex();
}

bool IsHex64(const QByteArray& s)
{
    if (s.size() != 64)
        return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Undoes the escaping of a name on a line that starts with a backslash.
bool Unescape(const QByteArray& in, QByteArray& out)
{
    out.clear();
    for (int i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out.append(in[i]);
            continue;
        }
        // A backslash consumes the byte after it, so one at the very end of the name has nothing
        // to escape and fails the whole name.
        if (++i >= in.size())
            return false;
        if (in[i] == '\\')
            out.append('\\');
        else if (in[i] == 'n')
            out.append('\n');
        else if (in[i] == 'r')
            out.append('\r');
        else
            return false;
    }
    return true;
}

}  // namespace

QByteArray Sha256Hex(const QByteArray& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), digest, &len, EVP_sha256(), nullptr) != 1)
        return QByteArray();
    return Hex(digest, len);
}

QByteArray HashFile(const QString& strPath, const std::function<bool()>& fnCancel)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    Ctx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return QByteArray();
    std::vector<char> buf(4u << 20);
    for (;;) {
        // Polled once per block of at most 4 MiB, which bounds how much is still read after a
        // cancel.
        if (fnCancel && fnCancel())
            return QByteArray();
        const qint64 n = file.read(buf.data(), static_cast<qint64>(buf.size()));
        if (n < 0)
            return QByteArray();
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1)
            return QByteArray();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1)
        return QByteArray();
    return Hex(digest, len);
}

QByteArray BuildManifest(const QList<Entry>& entries)
{
    QByteArray out;
    for (const Entry& e : entries) {
        QByteArray name = e.strName.toUtf8();
        const bool bEscape = name.contains('\\') || name.contains('\n') || name.contains('\r');
        if (bEscape) {
            // Backslashes must be doubled first; done later, this would also double the ones
            // inserted for line feeds and carriage returns.
            name.replace("\\", "\\\\");
            name.replace("\n", "\\n");
            name.replace("\r", "\\r");
            out.append('\\');
        }
        out.append(e.hash);
        out.append("  ");
        out.append(name);
        out.append('\n');
    }
    return out;
}

Parsed ParseManifest(const QByteArray& content)
{
    Parsed parsed;
    const QList<QByteArray> lines = content.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        // A UTF-8 byte order mark can only precede the first line; left in place it would make the
        // hash check fail.
        if (i == 0 && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        bool bEscaped = false;
        if (line.startsWith('\\')) {
            bEscaped = true;
            line.remove(0, 1);
        }
        const QByteArray hash = line.left(64);
        // "<hash>  name" (text) or "<hash> *name" (binary).
        if (!IsHex64(hash) || line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) {
            // Parsing stops here, but the entries read so far stay in the result, so callers have
            // to look at iBadLine.
            parsed.iBadLine = i + 1;
            return parsed;
        }
        QByteArray name = line.mid(66);
        if (bEscaped) {
            QByteArray plain;
            if (!Unescape(name, plain)) {
                parsed.iBadLine = i + 1;
                return parsed;
            }
            name = plain;
        }
        while (name.startsWith("./"))
            name.remove(0, 2);
        const QString strName = QString::fromUtf8(name);
        if (strName.isEmpty()) {
            parsed.iBadLine = i + 1;
            return parsed;
        }
        // A name listed twice keeps its first position in lstOrder, while the later hash replaces
        // the earlier one.
        if (!parsed.mapHashes.contains(strName))
            parsed.lstOrder.append(strName);
        parsed.mapHashes.insert(strName, hash.toLower());
    }
    return parsed;
}

// ------------------------------------------------------------ the hasher

PipelinedHasher::PipelinedHasher(std::function<bool()> fn) : fnCancel(std::move(fn))
{
    // Half the cores, two to four threads: one file hashes at the rate of one
    // core, a copy runs at several times that.
    const unsigned uCores = std::max(1u, std::thread::hardware_concurrency());
    // For example, 2 cores give 2 threads, 6 give 3 and 16 give 4.
    const unsigned uThreads = std::clamp(uCores / 2, 2u, 4u);
    for (unsigned i = 0; i < uThreads; ++i)
        threads.emplace_back([this, i] {
            SetCurrentThreadName("img hash " + std::to_string(i + 1));
            Run();
        });
}

PipelinedHasher::~PipelinedHasher()
{
    // Set before the joins so that a file being hashed is given up at its next block; jobs still
    // queued are then drained with empty hashes.
    bStop = true;
    {
        std::lock_guard<std::mutex> lock(mtx);
        bNoMore = true;
    }
    cv.notify_all();
    for (std::thread& th : threads)
        if (th.joinable())
            th.join();
}

void PipelinedHasher::Add(const QString& strName, const QString& strPath)
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        queue.emplace_back(QString(strName.constData(), strName.size()), QString(strPath.constData(), strPath.size()));
    }
    cv.notify_all();
}

QMap<QString, QByteArray> PipelinedHasher::Finish()
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        // Changed under the mutex, so a worker that has just tested the wait condition cannot miss
        // the notification and sleep on.
        bNoMore = true;
    }
    cv.notify_all();
    for (std::thread& th : threads)
        if (th.joinable())
            th.join();
    std::lock_guard<std::mutex> lock(mtx);
    return mapDone;
}

void PipelinedHasher::Run()
{
    // fnCancel is called from several workers, possibly at once, so it must tolerate concurrent
    // calls.
    const auto cancelled = [this] { return bStop.load() || (fnCancel && fnCancel()); };
    for (;;) {
        std::pair<QString, QString> job;
        {
            std::unique_lock<std::mutex> lock(mtx);
            cv.wait(lock, [this] { return !queue.empty() || bNoMore; });
            // Reached with an empty queue only once bNoMore is set, so workers finish all queued
            // jobs before they leave.
            if (queue.empty())
                return;
            job = std::move(queue.front());
            queue.pop_front();
        }
        // Hashing runs without the lock, so other workers can take jobs and Add does not block
        // meanwhile.
        const QByteArray hash = cancelled() ? QByteArray() : HashFile(job.second, cancelled);
        std::lock_guard<std::mutex> lock(mtx);
        mapDone.insert(job.first, hash);
    }
}

}  // namespace fingerprint
