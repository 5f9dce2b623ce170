// What other components need of the capture effect: its class, its own
// interface and the version interface the access library asks for.
#pragma once

#include <windows.h>

#include <unknwn.h>

// {9703DDCA-C3E4-45c9-93E6-6D6BB961E93E}
constexpr CLSID CLSID_VXAudioAPOLFX = {0x9703ddca, 0xc3e4, 0x45c9, {0x93, 0xe6, 0x6d, 0x6b, 0xb9, 0x61, 0xe9, 0x3e}};
// {53fda61b-bea2-43c4-b12e-b5b058b14b8a}
constexpr IID IID_IVXAudioAPOLFX = {0x53fda61b, 0xbea2, 0x43c4, {0xb1, 0x2e, 0xb5, 0xb0, 0x58, 0xb1, 0x4b, 0x8a}};
// {2c3bdbc2-d6a3-43eb-bd03-8c45f149235b}
constexpr IID IID_IVXAudioAPOVersion = {0x2c3bdbc2, 0xd6a3, 0x43eb, {0xbd, 0x03, 0x8c, 0x45, 0xf1, 0x49, 0x23, 0x5b}};

// The capture effect's identity; no methods of its own.
struct IVXAudioAPOLFX : public IUnknown {};

struct IVXAudioAPOVersion : public IUnknown {
  // Writes the capture effect's version (2).
  virtual HRESULT STDMETHODCALLTYPE GetVersion(UINT32* pVersion) = 0;
};

__CRT_UUID_DECL(IVXAudioAPOLFX, 0x53fda61b, 0xbea2, 0x43c4, 0xb1, 0x2e, 0xb5, 0xb0, 0x58, 0xb1, 0x4b, 0x8a)
__CRT_UUID_DECL(IVXAudioAPOVersion, 0x2c3bdbc2, 0xd6a3, 0x43eb, 0xbd, 0x03, 0x8c, 0x45, 0xf1, 0x49, 0x23, 0x5b)
