// The capture effect's version, asked of its COM class in this process.
#pragma once

// The version, or 1 when the class or its version interface is not there.
int QueryCaptureEffectVersion();
