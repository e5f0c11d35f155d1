#pragma once

#include "config/DevCfg.h"
#include "config/Language.h"

#include <memory>
#include <string>
#include <vector>

// The in-memory settings and their XML file. One instance per process.
class XmlClass
{
public:
    static std::shared_ptr<XmlClass> GetInstance();

    // Reads the whole file; on any failure the list stays empty and the
    // language keeps its value. A file that exists but cannot be read or
    // parsed is kept aside as <path>.bad (so the next write does not destroy
    // it), and the fact is noted for TakeBadFileNotice.
    void ReadXml(const std::string& strPath);
    // Writes the whole in-memory state, replacing the file; failures are silent.
    // When the folder cannot take a new file, an existing writable file is
    // rewritten in place. A bad file that could not be kept aside is never
    // overwritten.
    void WriteXml(const std::string& strPath);

    // What the last reads found of bad files, once: the bad file's path and
    // whether it was kept aside as <path>.bad. False when there is nothing new.
    bool TakeBadFileNotice(std::string& strBadPath, bool& bKeptAside);

    int GetLanguage() const { return iLanguage; }
    void SetLanguage(int iLang) { iLanguage = iLang; }
    std::vector<DevCfg> GetDevCfg() const { return vecDevCfg; }
    void SetDevCfg(const std::vector<DevCfg>& vec) { vecDevCfg = vec; }

    // The file's text for the current state (what WriteXml stores).
    std::string ToXmlText() const;

    XmlClass() = default;

private:
    void SetBadFileAside(const std::string& strPath);

    int iLanguage = LANGUAGE_ZH;
    std::vector<DevCfg> vecDevCfg;
    // A bad file that could not be moved aside: left untouched by writes.
    std::string strUnmovableBad;
    std::string strNoticePath;
    bool bNoticeKept = false;
    bool bNotice = false;
};
