// What the Sound control panel hands an FX property-sheet extension in AddPages.
#pragma once

#include <windows.h>

#include <propsys.h>

struct AudioFXExtensionParams {
  LPARAM AddPageParam;
  LPWSTR pwstrEndpointID;
  IPropertyStore* pFxProperties;
};
