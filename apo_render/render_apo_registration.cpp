/*
 * Describes the render effect to the audio engine and to COM registration. A property block names
 * its class, flags, a display string and one interface. The server description runs two scripts
 * under HKEY_CLASSES_ROOT, first the AppID rows and then the in-process class rows, with %APPID%
 * replaced by the AppID string, and it asks for the type library to be registered as well.
 */
#include "render_apo_registration.h"

#include "audio_apo_gfx.h"

// OR-ing the two enum flags yields an int, so the result is cast back to APO_FLAG.
const APO_REG_PROPERTIES kRenderApoRegProperties = {
    CLSID_VXAudioAPOGFX,
    static_cast<APO_FLAG>(APO_FLAG_INPLACE | APO_FLAG_DEFAULT),
    L"CVXAudioAPOGFX",
    L"Copyright (C) Zintor. All rights reserved.",
    1,
    0,
    1,
    1,
    1,
    1,
    0xFFFFFFFF,
    1,
    {IID_IVXAudioAPOGFX},
};

namespace {

constexpr wchar_t kAppId[] = L"{68B7C2B6-9209-48C5-BB25-F8FC00751068}";

// The same names in the 32-bit and the 64-bit module.
const vxcom::RegRow kAppIdRows[] = {
    {L"AppID", vxcom::KeyMode::NoRemove},
    {L"AppID\\%APPID%", vxcom::KeyMode::Normal, nullptr, L"VXZLRenApo"},
    {L"AppID\\VXZLRenApo.DLL", vxcom::KeyMode::Normal, L"AppID", L"%APPID%"},
};
const vxcom::RegRow kClassRows[] = {
    {L"CLSID", vxcom::KeyMode::NoRemove},
    {L"CLSID\\{6A4BA225-0208-46AE-BAB0-78B89B0F081E}", vxcom::KeyMode::ForceRemove, nullptr, L"VXAudioAPOGFX Class"},
    {L"CLSID\\{6A4BA225-0208-46AE-BAB0-78B89B0F081E}\\InprocServer32", vxcom::KeyMode::Normal, nullptr, L"%MODULE%"},
    {L"CLSID\\{6A4BA225-0208-46AE-BAB0-78B89B0F081E}\\InprocServer32", vxcom::KeyMode::Normal, L"ThreadingModel",
     L"Both"},
};
const vxcom::RegScript kScripts[] = {{HKEY_CLASSES_ROOT, kAppIdRows}, {HKEY_CLASSES_ROOT, kClassRows}};

}  // namespace

vxcom::ServerRegistration RenderApoServer() {
  vxcom::ServerRegistration server;
  server.scripts = kScripts;
  server.replacements = {{L"APPID", kAppId}};
  server.typeLibrary = true;
  return server;
}
