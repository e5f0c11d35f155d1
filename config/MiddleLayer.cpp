/*
 * Forwards settings calls to the one shared XmlClass instance, which holds language and device
 * list together. Getters reload that state from the file before answering; setters change one part
 * and then write everything back.
 */
#include "config/MiddleLayer.h"

#include "config/XmlClass.h"
#include "log/Log.h"

MiddleLayer::MiddleLayer() : QObject(nullptr)
{
    InitLog(7);
}

int MiddleLayer::GetXmlLanguage(const std::string& strPath)
{
    auto xml = XmlClass::GetInstance();
    xml->ReadXml(strPath);
    return xml->GetLanguage();
}

void MiddleLayer::SetXmlLanguage(const std::string& strPath, int iLanguage)
{
    auto xml = XmlClass::GetInstance();
    // The write also stores the device list in memory, so without an earlier read the file would
    // lose its devices.
    xml->SetLanguage(iLanguage);
    xml->WriteXml(strPath);
}

std::vector<DevCfg> MiddleLayer::GetXmlDevList(const std::string& strPath)
{
    auto xml = XmlClass::GetInstance();
    xml->ReadXml(strPath);
    return xml->GetDevCfg();
}

void MiddleLayer::SetXmlDevList(const std::string& strPath, const std::vector<DevCfg>& vecDevCfg)
{
    auto xml = XmlClass::GetInstance();
    xml->SetDevCfg(vecDevCfg);
    xml->WriteXml(strPath);
}

bool MiddleLayer::TakeXmlBadFileNotice(std::string& strBadPath, bool& bKeptAside)
{
    return XmlClass::GetInstance()->TakeBadFileNotice(strBadPath, bKeptAside);
}
