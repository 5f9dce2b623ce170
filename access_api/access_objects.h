// The library's two settings objects, client mode with their notify threads
// running. They are built on the first call that needs them, never while
// the library is being loaded, and from then on the library stays loaded:
// their threads run its code until the process ends.
#pragma once

#include "capture_settings.h"
#include "render_settings.h"

CVXCaptureSettings& CaptureSettings();
CVXRenderSettings& RenderSettings();

// The id of the registered window message "VX_FILTERS".
UINT FiltersMessage();
