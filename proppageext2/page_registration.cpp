/*
 * Builds the page server's two registry scripts and hands them to vxcom to register or unregister.
 * The first script covers the AppID. The second covers the versioned and version-independent
 * ProgIDs, the CLSID key with its in-process server, threading model and type library. The rows
 * hold c_str pointers into strings owned by the same Scripts object, so that object must outlive
 * the vxcom call.
 */
#include "page_registration.h"

#include <string>
#include <vector>

#include "audio_prop_page.h"
#include "com_registration.h"

namespace {

using vxcom::KeyMode;
using vxcom::RegRow;
using vxcom::RegScript;

constexpr wchar_t kAppId[] = L"{35381D00-63D0-49BC-B2FA-546C4A1DFE88}";

// Key paths are built once per call: they carry the deliverable's ids.
struct Scripts {
  // These strings must not change once the rows are built, since the rows borrow their buffers. A
  // copy of Scripts would leave its rows pointing into the original object.
  std::wstring appIdKey, appIdModuleKey, clsidKey, progIdKey, versionKey, programmableKey, inprocKey, typeLibKey;
  std::vector<RegRow> appIdRows, classRows;
  RegScript scripts[2];

  Scripts() {
    const PropPageDeliverable& d = g_propPageDeliverable;
    appIdKey = std::wstring(L"AppID\\") + kAppId;
    appIdModuleKey = std::wstring(L"AppID\\") + d.appIdModule;
    // The module key points back to kAppId through its AppID value.
    appIdRows = {{L"AppID", KeyMode::NoRemove},
                 {appIdKey.c_str(), KeyMode::Normal, nullptr, d.appIdName},
                 {appIdModuleKey.c_str(), KeyMode::Normal, L"AppID", kAppId}};
    clsidKey = std::wstring(L"CLSID\\") + d.clsidText;
    progIdKey = clsidKey + L"\\ProgID";
    versionKey = clsidKey + L"\\VersionIndependentProgID";
    programmableKey = clsidKey + L"\\Programmable";
    inprocKey = clsidKey + L"\\InprocServer32";
    typeLibKey = clsidKey + L"\\TypeLib";
    // Both ProgIDs point at the class id, and CurVer names the versioned ProgID.
    classRows = {
        {L"CplExt.VXAudioPropPage.1", KeyMode::Normal, nullptr, L"VXAudioPropPage Class"},
        {L"CplExt.VXAudioPropPage.1\\CLSID", KeyMode::Normal, nullptr, d.clsidText},
        {L"CplExt.VXAudioPropPage", KeyMode::Normal, nullptr, L"VXAudioPropPage Class"},
        {L"CplExt.VXAudioPropPage\\CLSID", KeyMode::Normal, nullptr, d.clsidText},
        {L"CplExt.VXAudioPropPage\\CurVer", KeyMode::Normal, nullptr, L"CplExt.VXAudioPropPage.1"},
        {L"CLSID", KeyMode::NoRemove},
        {clsidKey.c_str(), KeyMode::ForceRemove, nullptr, L"VXAudioPropPage Class"},
        {clsidKey.c_str(), KeyMode::ForceRemove, L"AppID", L"%APPID%"},
        {progIdKey.c_str(), KeyMode::Normal, nullptr, L"CplExt.VXAudioPropPage.1"},
        {versionKey.c_str(), KeyMode::Normal, nullptr, L"CplExt.VXAudioPropPage"},
        {programmableKey.c_str(), KeyMode::ForceRemove},
        {inprocKey.c_str(), KeyMode::Normal, nullptr, L"%MODULE%"},
        {inprocKey.c_str(), KeyMode::Normal, L"ThreadingModel", L"Apartment"},
        {typeLibKey.c_str(), KeyMode::Normal, nullptr, d.libidText},
    };
    // A failed AppID script does not stop the class registration.
    scripts[0] = {HKEY_CLASSES_ROOT, appIdRows, true};
    // Unlike the AppID script, a failure here is not let pass.
    scripts[1] = {HKEY_CLASSES_ROOT, classRows, false};
  }

  vxcom::ServerRegistration Server() const {
    // The class script runs with the module's common replacements only: its APPID is empty.
    return {scripts, {{L"APPID", L""}}, true};
  }
};

}  // namespace

HRESULT RegisterPageServer() {
  // A fresh Scripts for each call, since its rows borrow its own strings.
  Scripts s;
  return vxcom::RegisterServer(s.Server());
}

HRESULT UnregisterPageServer() {
  Scripts s;
  return vxcom::UnregisterServer(s.Server());
}
