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
    // language keeps its value.
    void ReadXml(const std::string& strPath);
    // Writes the whole in-memory state, replacing the file; failures are silent.
    void WriteXml(const std::string& strPath);

    int GetLanguage() const { return iLanguage; }
    void SetLanguage(int iLang) { iLanguage = iLang; }
    std::vector<DevCfg> GetDevCfg() const { return vecDevCfg; }
    void SetDevCfg(const std::vector<DevCfg>& vec) { vecDevCfg = vec; }

    // The file's text for the current state (what WriteXml stores).
    std::string ToXmlText() const;

    XmlClass() = default;

private:
    int iLanguage = LANGUAGE_ZH;
    std::vector<DevCfg> vecDevCfg;
};
