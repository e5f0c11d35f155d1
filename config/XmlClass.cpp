#include "config/XmlClass.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include "platform/RegularQFile.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <sstream>

namespace pt = boost::property_tree;

namespace {

// Settings files are a few hundred bytes; anything far larger is not ours.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

QString FromLocal8Bit(const std::string& s)
{
    return QString::fromLocal8Bit(s.data(), static_cast<int>(s.size()));
}

// A decimal number within [0, max], optionally surrounded by white space.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long& out)
{
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    if (b == e)
        return false;
    unsigned long v = 0;
    for (size_t i = b; i < e; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        if (v > max)
            return false;
    }
    out = v;
    return true;
}

// The XML reader recurses once per element level, so a hostile file nested
// millions deep would overflow the stack. Settings nest four levels; anything
// past kMaxDepth is rejected before parsing. The scan is rough (it ignores
// quoting), which can only reject odd files, never let a deep one through.
constexpr int kMaxDepth = 256;

bool NestingWithinLimit(const QByteArray& bytes)
{
    int depth = 0;
    const int n = bytes.size();
    for (int i = 0; i < n; ++i) {
        if (bytes[i] != '<')
            continue;
        const char next = i + 1 < n ? bytes[i + 1] : '\0';
        if (next == '/') {
            --depth;
        } else if (next != '?' && next != '!') {
            const int close = bytes.indexOf('>', i + 1);
            if (close < 0)
                return true;  // unterminated: the parser reports it
            if (bytes[close - 1] != '/' && ++depth > kMaxDepth)
                return false;
            i = close;
        }
    }
    return true;
}

template <typename T>
T GetNumber(const pt::ptree& tree, const std::string& path, T def)
{
    const auto text = tree.get_optional<std::string>(path);
    unsigned long v = 0;
    if (text && ParseUnsigned(*text, static_cast<unsigned long>(std::numeric_limits<T>::max()), v))
        return static_cast<T>(v);
    return def;
}

}  // namespace

std::shared_ptr<XmlClass> XmlClass::GetInstance()
{
    static std::shared_ptr<XmlClass> instance = std::make_shared<XmlClass>();
    return instance;
}

void XmlClass::ReadXml(const std::string& strPath)
{
    vecDevCfg.clear();
    if (strPath.empty())
        return;

    // A missing file is the ordinary first start; anything else that cannot
    // be read (no permission, not a regular file, too large, not XML) is a bad
    // file. The open never waits, so a FIFO in its place cannot hang the start.
    const QString path = FromLocal8Bit(strPath);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    QFile file(path);
    if (!OpenRegularFile(file, QIODevice::ReadOnly) || file.size() > kMaxFileSize) {
        SetBadFileAside(strPath);
        return;
    }
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    const bool bReadOk = file.error() == QFileDevice::NoError;
    file.close();
    if (!bReadOk || bytes.size() > kMaxFileSize || !NestingWithinLimit(bytes)) {
        SetBadFileAside(strPath);
        return;
    }

    pt::ptree tree;
    try {
        std::istringstream in(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
        pt::read_xml(in, tree, 0);
    } catch (const std::exception&) {
        SetBadFileAside(strPath);
        return;
    }

    iLanguage = GetNumber<uint8_t>(tree, "root.language", 0);
    const uint8_t count = GetNumber<uint8_t>(tree, "root.emmcburn.devcnt", 1);
    for (uint8_t n = 0; n < count; ++n) {
        const std::string base = "root.emmcburn.dev" + std::to_string(n) + ".<xmlattr>.";
        DevCfg cfg;
        cfg.usVid = GetNumber<uint16_t>(tree, base + "vid", cfg.usVid);
        cfg.usPid = GetNumber<uint16_t>(tree, base + "pid", cfg.usPid);
        cfg.strImagePath = tree.get<std::string>(base + "imagepath", cfg.strImagePath);
        cfg.strSocPath = tree.get<std::string>(base + "socpath", cfg.strSocPath);
        cfg.ucMdk = GetNumber<uint8_t>(tree, base + "mdk", cfg.ucMdk);
        cfg.ucChipType = GetNumber<uint8_t>(tree, base + "chiptype", cfg.ucChipType);
        cfg.ucAutoRst = GetNumber<uint8_t>(tree, base + "autorst", cfg.ucAutoRst);
        vecDevCfg.push_back(cfg);
    }
}

std::string XmlClass::ToXmlText() const
{
    pt::ptree tree;
    tree.put("root.language", std::to_string(static_cast<unsigned>(iLanguage) & 0xFFu));
    tree.put("root.emmcburn.devcnt", std::to_string(static_cast<unsigned>(static_cast<uint8_t>(vecDevCfg.size()))));
    for (size_t n = 0; n < vecDevCfg.size(); ++n) {
        const DevCfg& cfg = vecDevCfg[n];
        pt::ptree& attrs = tree.add_child("root.emmcburn.dev" + std::to_string(n) + ".<xmlattr>", pt::ptree());
        attrs.put("vid", std::to_string(cfg.usVid));
        attrs.put("pid", std::to_string(cfg.usPid));
        attrs.put("imagepath", cfg.strImagePath);
        attrs.put("socpath", cfg.strSocPath);
        attrs.put("mdk", std::to_string(cfg.ucMdk));
        attrs.put("chiptype", std::to_string(cfg.ucChipType));
        attrs.put("autorst", std::to_string(cfg.ucAutoRst));
    }
    std::ostringstream out;
    pt::write_xml(out, tree, pt::xml_writer_make_settings<std::string>('\t', 1, "utf-8"));
    return out.str();
}

void XmlClass::WriteXml(const std::string& strPath)
{
    if (strPath.empty())
        return;
    std::string text;
    try {
        text = ToXmlText();
    } catch (const std::exception&) {
        return;
    }

    const QString path = FromLocal8Bit(strPath);
    const QFileInfo info(path);
    // A read-only settings file is left as it is, and the config folder is
    // never created by the tool.
    if (!info.dir().exists())
        return;
    if (info.exists()) {
        const QFileDevice::Permissions perms = info.permissions();
        const bool bReadOnly = !(perms & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther));
        if (bReadOnly || !info.isWritable())
            return;
    }

    if (!strUnmovableBad.empty() && strUnmovableBad == strPath)
        return;  // the operator's bad file stays as it is
    if (info.exists() && !info.isFile())
        return;  // a FIFO, a device or a folder is not written into

    // Written to a temporary file and renamed over the old one, so a failed
    // write never leaves a truncated settings file behind.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.data(), static_cast<qint64>(text.size()));
        file.commit();
        return;
    }
    // The folder takes no new file (read-only folder, writable file): rewrite
    // the file itself, which is better than losing the settings.
    if (!info.exists())
        return;
    QFile direct(path);
    if (!OpenRegularFile(direct, QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    direct.write(text.data(), static_cast<qint64>(text.size()));
    direct.flush();
    direct.close();
}

void XmlClass::SetBadFileAside(const std::string& strPath)
{
    const std::string strAside = strPath + ".bad";
    bNotice = true;
    strNoticePath = strPath;
    // Moved, not copied: the file may not be readable at all. An older .bad
    // file is replaced by the newer one.
    bNoticeKept = std::rename(strPath.c_str(), strAside.c_str()) == 0;
    if (!bNoticeKept)
        strUnmovableBad = strPath;
}

bool XmlClass::TakeBadFileNotice(std::string& strBadPath, bool& bKeptAside)
{
    if (!bNotice)
        return false;
    bNotice = false;
    strBadPath = strNoticePath;
    bKeptAside = bNoticeKept;
    return true;
}
