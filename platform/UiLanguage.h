#pragma once

// True when the user's interface language is Chinese as used in the PRC
// (Windows language id 0x0804). Elsewhere the first of the system locale's
// interface languages decides: zh-CN / zh_CN (and its script-tagged form
// zh-Hans-CN) count as Chinese (PRC), everything else does not.
bool IsChinesePrcUiLanguage();
