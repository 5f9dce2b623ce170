// The two stored settings records, the settings packet, and the rules every
// reader applies to them: acceptance, stamping and change reports.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

constexpr uint32_t VX_FILTERS_MAGIC = 0xC3C3C3C3u;
constexpr uint32_t VX_RENINFO_MAGIC = 0xC3E0C3E0u;
constexpr uint32_t VX_PACKET_MAGIC = 0xC30C30C3u;

struct CaptureFeature {
  enum : uint32_t {
    Stillvox = 0x1,
    Arrix2 = 0x2,
    Arrix3 = 0x4,
    Wavecalm = 0x8,
    BeamSteering = 0x10,
    MicGain = 0x20,
    MicGainControl = 0x40,
    FarEndListenOnly = 0x100,
  };
  // What a stored record may offer; MicGain and MicGainControl are not in it.
  static constexpr uint32_t kAllowed = 0x11F;
};

struct RenderFeature {
  enum : uint32_t { Stillvox = 0x1, EQ = 0x2 };
};

struct RenderSurround {
  enum : uint32_t { SurroundOn = 0x4000, SurroundAvailable = 0x8000 };
};

struct CaptureSettingsRecord {
  uint32_t magic;
  uint32_t stillvox;
  uint32_t arrix2;
  uint32_t arrix3;
  uint32_t wavecalm;
  int32_t beamDirection;
  uint32_t features;
  uint32_t spare28;
  uint32_t spare32;
  uint32_t micGain;
  uint32_t reserved;
  uint32_t sysFxDisabled;
  uint32_t spare48[5];
};
static_assert(sizeof(CaptureSettingsRecord) == 68);
static_assert(offsetof(CaptureSettingsRecord, sysFxDisabled) == 44);

struct RenderSettingsRecord {
  uint32_t magic;
  uint32_t features;
  uint32_t stillvox;
  uint32_t eqEnabled;
  float eqGains[10];
  uint32_t spare56;
  uint32_t surroundFlags;
  uint32_t spare64[8];
};
static_assert(sizeof(RenderSettingsRecord) == 96);
static_assert(offsetof(RenderSettingsRecord, spare56) == 56);
static_assert(offsetof(RenderSettingsRecord, surroundFlags) == 60);

struct SettingsPacketType {
  enum : uint32_t { VXFilters = 1, VXRenInfo = 2 };
};

struct SettingsPacket {
  uint32_t magic;
  uint32_t type;
  uint8_t payload[128];
};
static_assert(sizeof(SettingsPacket) == 136);

struct CaptureChangeCode {
  enum : int {
    Stillvox = 0,
    Arrix2 = 1,
    Arrix3 = 2,
    Wavecalm = 3,
    BeamDirection = 4,
    Spare32 = 6,
    MicGain = 7,
    SysFxDisabled = 9,
  };
};

struct RenderChangeCode {
  enum : int { EQEnabled = 0, EQGains = 1, Stillvox = 2, Spare56 = 3, SurroundFlags = 4 };
};

#if defined(_WIN32) && !defined(_WIN64)
#define VX_STDCALL __stdcall
#else
#define VX_STDCALL
#endif

typedef void(VX_STDCALL* SettingsChangeCallback)(int changeCode, int value, void* user);

// One field's change as a reader reports it to its callback.
struct SettingsChange {
  int code;
  int value;
  bool operator==(const SettingsChange&) const = default;
};

constexpr size_t kMaxCaptureChanges = 8;
constexpr size_t kMaxRenderChanges = 5;

// Acceptance: `size` is what the read returned; a refused value leaves `out` alone.
bool AcceptCaptureRecord(const void* data, size_t size, CaptureSettingsRecord* out);
bool AcceptRenderRecord(const void* data, size_t size, RenderSettingsRecord* out);

// The calls a reload owes its callback, in report order; returns how many.
size_t CaptureChanges(const CaptureSettingsRecord& before, const CaptureSettingsRecord& after,
                      SettingsChange out[kMaxCaptureChanges]);
size_t RenderChanges(const RenderSettingsRecord& before, const RenderSettingsRecord& after,
                     SettingsChange out[kMaxRenderChanges]);

// A packet carrying the record from its first byte, the rest of the payload zero.
SettingsPacket MakeSettingsPacket(const CaptureSettingsRecord& rec);
SettingsPacket MakeSettingsPacket(const RenderSettingsRecord& rec);
