/*
 * Declares the capture effect to the audio engine through RegProperties, and builds its COM
 * registration. The registration holds AppID and CLSID rows under HKEY_CLASSES_ROOT, with %APPID%
 * replaced by kCaptureApoAppId, and it also asks for the type library to be registered.
 */
#include "capture_apo_registration.h"

#include "capture_apo_interfaces.h"

const APO_REG_PROPERTIES RegProperties = {
    CLSID_VXAudioAPOLFX,
    static_cast<APO_FLAG>(APO_FLAG_INPLACE | APO_FLAG_DEFAULT),
    L"CVXAudioAPOLFX",
    L"Copyright (C) Zintor. Microphone enhancements.",
    1,
    0,
    1,
    1,
    1,
    1,
    0xFFFFFFFF,
    1,
    {IID_IVXAudioAPOLFX},
};

namespace {

// The AppID key carries the 32-bit file name in both builds.
const vxcom::RegRow kAppIdRows[] = {
    {L"AppID", vxcom::KeyMode::NoRemove},
    {L"AppID\\%APPID%", vxcom::KeyMode::Normal, nullptr, L"VXZLCapApo"},
    {L"AppID\\VXZLCapApo.DLL", vxcom::KeyMode::Normal, L"AppID", L"%APPID%"},
};
// ThreadingModel Both lets the class be loaded in any COM apartment.
const vxcom::RegRow kClassRows[] = {
    {L"CLSID", vxcom::KeyMode::NoRemove},
    {L"CLSID\\{9703DDCA-C3E4-45c9-93E6-6D6BB961E93E}", vxcom::KeyMode::ForceRemove, nullptr, L"VXAudioAPOLFX Class"},
    {L"CLSID\\{9703DDCA-C3E4-45c9-93E6-6D6BB961E93E}\\InprocServer32", vxcom::KeyMode::Normal, nullptr, L"%MODULE%"},
    {L"CLSID\\{9703DDCA-C3E4-45c9-93E6-6D6BB961E93E}\\InprocServer32", vxcom::KeyMode::Normal, L"ThreadingModel",
     L"Both"},
};
const vxcom::RegScript kScripts[] = {{HKEY_CLASSES_ROOT, kAppIdRows}, {HKEY_CLASSES_ROOT, kClassRows}};

}  // namespace

vxcom::ServerRegistration CaptureApoServer() {
  vxcom::ServerRegistration server;
  server.scripts = kScripts;
  // Every %APPID% in the rows becomes the AppID string from the header.
  server.replacements = {{L"APPID", kCaptureApoAppId}};
  server.typeLibrary = true;
  return server;
}
