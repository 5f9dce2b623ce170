// What the exports do on systems before Vista, where the effects live in the
// outside filter device and every call opens it anew.
#pragma once

#include <cstdint>

int PreVistaAvailable(uint32_t index);
int PreVistaVoiceRecordingAvailable();
int PreVistaEnabled(uint32_t index);
int PreVistaBeamDirection();
int PreVistaFilter();
int PreVistaSetSwitch(uint32_t index, int on);
int PreVistaSetBeamDirection(int degrees);
int PreVistaSetFilter(int filter);
