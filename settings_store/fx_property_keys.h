// The maker's FX property keys that the device installation writes into each
// endpoint's FX property store, and the registry names under which the
// endpoint's "FXProperties" and "Properties" subkeys hold them.
#pragma once

#include <windows.h>

#include <wtypes.h>

// The registry value names below are built from this string, so the values are found only under
// this form of the set.
#define VX_CAPTURE_FX_SET L"{b7eae14c-6c01-446f-b83f-3181e129b6dd}"
#define VX_RENDER_FX_SET L"{082C429A-5A10-48ea-BE3D-DBC80F014519}"

constexpr GUID kVXCaptureFxSet = {0xb7eae14c, 0x6c01, 0x446f, {0xb8, 0x3f, 0x31, 0x81, 0xe1, 0x29, 0xb6, 0xdd}};
constexpr GUID kVXRenderFxSet = {0x082c429a, 0x5a10, 0x48ea, {0xbe, 0x3d, 0xdb, 0xc8, 0x0f, 0x01, 0x45, 0x19}};

constexpr PROPERTYKEY PKEY_VXCapture_Stillvox = {kVXCaptureFxSet, 0};
constexpr PROPERTYKEY PKEY_VXCapture_Arrix2 = {kVXCaptureFxSet, 1};
constexpr PROPERTYKEY PKEY_VXCapture_Arrix3 = {kVXCaptureFxSet, 2};
constexpr PROPERTYKEY PKEY_VXCapture_Wavecalm = {kVXCaptureFxSet, 3};
constexpr PROPERTYKEY PKEY_VXCapture_BeamDirection = {kVXCaptureFxSet, 4};
constexpr PROPERTYKEY PKEY_VXCapture_Features = {kVXCaptureFxSet, 6};
constexpr PROPERTYKEY PKEY_VXCapture_MicGain = {kVXCaptureFxSet, 7};
constexpr PROPERTYKEY PKEY_VXCapture_MicSpacing = {kVXCaptureFxSet, 9};
constexpr PROPERTYKEY PKEY_VXCapture_SlowMode = {kVXCaptureFxSet, 11};
constexpr PROPERTYKEY PKEY_VXCapture_CpuThreshold = {kVXCaptureFxSet, 12};
constexpr PROPERTYKEY PKEY_VXCapture_CpuReport = {kVXCaptureFxSet, 13};
constexpr PROPERTYKEY PKEY_VXCapture_StillvoxLevel = {kVXCaptureFxSet, 14};

constexpr PROPERTYKEY PKEY_VXRender_Stillvox = {kVXRenderFxSet, 0};
constexpr PROPERTYKEY PKEY_VXRender_Surround = {kVXRenderFxSet, 1};
constexpr PROPERTYKEY PKEY_VXRender_Features = {kVXRenderFxSet, 6};
constexpr PROPERTYKEY PKEY_VXRender_Gain = {kVXRenderFxSet, 7};

// Registry value names: the set in braces, a comma and the id.
constexpr wchar_t kFxNameCaptureStillvox[] = VX_CAPTURE_FX_SET L",0";
// Each registry name is the set string, a comma and the same id as the matching PROPERTYKEY above.
// Ids 9, 11, 12, 13 and 14 have no registry-name twin in this header.
constexpr wchar_t kFxNameCaptureArrix2[] = VX_CAPTURE_FX_SET L",1";
constexpr wchar_t kFxNameCaptureArrix3[] = VX_CAPTURE_FX_SET L",2";
constexpr wchar_t kFxNameCaptureWavecalm[] = VX_CAPTURE_FX_SET L",3";
constexpr wchar_t kFxNameCaptureBeamDirection[] = VX_CAPTURE_FX_SET L",4";
constexpr wchar_t kFxNameCaptureFeatures[] = VX_CAPTURE_FX_SET L",6";
constexpr wchar_t kFxNameCaptureMicGain[] = VX_CAPTURE_FX_SET L",7";
constexpr wchar_t kFxNameRenderStillvox[] = VX_RENDER_FX_SET L",0";
constexpr wchar_t kFxNameRenderSurround[] = VX_RENDER_FX_SET L",1";
constexpr wchar_t kFxNameRenderFeatures[] = VX_RENDER_FX_SET L",6";
// PKEY_AudioEndpoint_Disable_SysFx and PKEY_EndpointAdapterName.
constexpr wchar_t kFxNameDisableSysFx[] = L"{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5";
// IsMakerEndpoint reads this value from the Properties subkey as a wide string and searches it for
// the maker name.
constexpr wchar_t kEndpointAdapterNameValue[] = L"{b3f8fa53-0004-438e-9003-51a46e139bfc},6";

#undef VX_CAPTURE_FX_SET
#undef VX_RENDER_FX_SET
