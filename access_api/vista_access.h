// What the exports do on Vista and later: reads come from the library's
// settings objects, writes go through the settings service.
#pragma once

#include <cstdint>

#include "settings_records.h"

// 1 when the service is installed and the record offers any of the features.
int VistaCaptureAvailable(uint32_t features);
int VistaRenderAvailable(uint32_t features);
// The field when the record offers the feature (0: no test), else 0.
int VistaCaptureField(uint32_t CaptureSettingsRecord::* field, uint32_t feature);
int VistaRenderField(uint32_t RenderSettingsRecord::* field, uint32_t feature);
int VistaBeamDirection();
int VistaGetEQValues(float out[10]);
int VistaGetFilter();

// 0 when the settings object wrote the record, else VX_FAILURE.
int VistaWriteResult(int written);
int VistaSetEQValues(const float in[10]);
int VistaSetBeamDirection(int degrees);
int VistaSetFilter(int filter);
