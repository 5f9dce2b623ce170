// What makes the shared shell the microphone deliverable.
#include "audio_prop_page.h"
#include "cap_page_ext.h"
#include "page_strings.h"

// Makes the shared page code take its microphone paths.
const PageDeliverable g_pageDeliverable = PageDeliverable::Microphone;

// Microphone entries: a creator that yields null when out of memory, a page offered for every
// endpoint, and the registration names.
const PropPageDeliverable g_propPageDeliverable = {
    {0xE45A8717, 0xEDCD, 0x4CBE, {0x81, 0xDB, 0xC6, 0x04, 0x62, 0x71, 0x0C, 0x68}},
    {0xCE13F645, 0x587C, 0x427C, {0xB4, 0x17, 0x3B, 0x13, 0xDE, 0x61, 0x53, 0x24}},
    []() -> CVXPageExtBase* { return new (std::nothrow) cap::CVXPageExt(); },
    []() { return true; },
    L"{E45A8717-EDCD-4cbe-81DB-C60462710C68}",
    L"{015D7A85-5053-4d78-B8A6-DE2F7C1EFA5A}",
    L"VXWSECap",
    L"VXZLCapPage.DLL",
};
