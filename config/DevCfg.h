#pragma once

#include <cstdint>
#include <string>

// One device entry of the settings file. Paths are byte strings in the local
// 8-bit encoding.
struct DevCfg
{
    uint16_t usVid = 1739;  // 0x06CB
    uint16_t usPid = 178;   // 0x00B2
    std::string strImagePath = "./images_vq695/eMMCimg/";
    std::string strSocPath = "./images_vq695/UBoot_MDK";
    uint8_t ucChipType = 0;  // 0 VQ7310, 1 VQ7330, 2 VQ7350
    uint8_t ucMdk = 0;
    uint8_t ucAutoRst = 0;

    bool operator==(const DevCfg& o) const
    {
        return usVid == o.usVid && usPid == o.usPid && strImagePath == o.strImagePath && strSocPath == o.strSocPath &&
               ucChipType == o.ucChipType && ucMdk == o.ucMdk && ucAutoRst == o.ucAutoRst;
    }
};
