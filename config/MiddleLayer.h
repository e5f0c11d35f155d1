#pragma once

#include "config/DevCfg.h"

#include <QObject>

#include <string>
#include <vector>

// The only way to the settings file. Constructing it starts the diagnostic log.
class MiddleLayer : public QObject
{
    Q_OBJECT
public:
    MiddleLayer();

    int GetXmlLanguage(const std::string& strPath);
    void SetXmlLanguage(const std::string& strPath, int iLanguage);
    std::vector<DevCfg> GetXmlDevList(const std::string& strPath);
    void SetXmlDevList(const std::string& strPath, const std::vector<DevCfg>& vecDevCfg);
    // Once after a read found a bad settings file: its path and whether it
    // was kept aside as <path>.bad.
    bool TakeXmlBadFileNotice(std::string& strBadPath, bool& bKeptAside);
};
