/* The access library: which voice and speaker effects the machine offers,
   their switches and values, and reports of their changes. Plain functions,
   stdcall in the 32-bit build. */
#ifndef VXZL_ACCESS_H
#define VXZL_ACCESS_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define VX_CALL __stdcall
#else
#define VX_CALL
#endif

/* The library itself exports through its module definition. */
#ifdef VXZL_ACCESS_BUILD
#define VX_API
#else
#define VX_API __declspec(dllimport)
#endif

/* The failure result; success is 0 and a getter returns its value. */
#define VX_FAILURE ((int)0x80000000)

/* Values of VXGetFilter / VXSetFilter. */
enum VXFilter {
  VXFilter_None = 0,
  VXFilter_VoiceRecording = 1,
  VXFilter_DirectionalBeam = 2,
  VXFilter_SpeakerPhone = 3
};

/* First argument of a notification. */
enum VXNotifyEvent {
  VXNotifyEvent_FilterChanged = 0,
  VXNotifyEvent_BeamDirectionChanged = 1,
  VXNotifyEvent_StillvoxChanged = 3,
  VXNotifyEvent_Arrix2Changed = 4,
  VXNotifyEvent_Arrix3Changed = 5,
  VXNotifyEvent_WavecalmChanged = 6,
  VXNotifyEvent_APODisabledChanged = 7,
  VXNotifyEvent_RenderStillvoxChanged = 8,
  VXNotifyEvent_EQEnabledChanged = 9,
  VXNotifyEvent_EQValuesChanged = 10
};

/* Called on the library's own threads; at most 20 may be registered. */
typedef void(VX_CALL* VXNotificationCallback)(int event, int value, void* userData);

#define VX_EQ_BANDS 10

VX_API int VX_CALL VXIsVoiceRecordingAvailable(void);
VX_API int VX_CALL VXIsDirectionalBeamAvailable(void);
VX_API int VX_CALL VXIsBeamSteeringAvailable(void);
VX_API int VX_CALL VXIsSpeakerPhoneAvailable(void);
VX_API int VX_CALL VXIsStillvoxAvailable(void);
VX_API int VX_CALL VXIsArrix2Available(void);
VX_API int VX_CALL VXIsArrix3Available(void);
VX_API int VX_CALL VXIsWavecalmAvailable(void);
VX_API int VX_CALL VXIsRenderStillvoxAvailable(void);
VX_API int VX_CALL VXIsEQAvailable(void);

VX_API int VX_CALL VXGetStillvox(void);
VX_API int VX_CALL VXGetArrix2(void);
VX_API int VX_CALL VXGetArrix3(void);
VX_API int VX_CALL VXGetWavecalm(void);
VX_API int VX_CALL VXGetBeamDirection(void);
VX_API int VX_CALL VXIsAPODisabled(void);
VX_API int VX_CALL VXGetRenderStillvox(void);
VX_API int VX_CALL VXGetEQEnabled(void);
VX_API int VX_CALL VXGetEQValues(float out[VX_EQ_BANDS]);
VX_API int VX_CALL VXGetFilter(void);
VX_API int VX_CALL VXGetVersion(void);

VX_API int VX_CALL VXSetStillvox(int on);
VX_API int VX_CALL VXSetArrix2(int on);
VX_API int VX_CALL VXSetArrix3(int on);
VX_API int VX_CALL VXSetWavecalm(int on);
VX_API int VX_CALL VXSetRenderStillvox(int on);
VX_API int VX_CALL VXSetEQEnabled(int on);
VX_API int VX_CALL VXSetEQValues(const float in[VX_EQ_BANDS]);
VX_API int VX_CALL VXSetBeamDirection(int degrees);
VX_API int VX_CALL VXSetFilter(int filter);

VX_API int VX_CALL VXRegisterNotificationCallback(VXNotificationCallback fn, void* userData);
/* Frees the first registration of fn and returns 0 once no call of it runs
   any more. VX_FAILURE when fn is not registered, or when a call of it still
   runs after 5 seconds (a callback that waits for the unregistering thread,
   for one): the registration is freed all the same and not called again once
   that call has returned, so its userData must outlive that call. */
VX_API int VX_CALL VXUnregisterNotificationCallback(VXNotificationCallback fn);

#ifdef __cplusplus
}
#endif

#endif
