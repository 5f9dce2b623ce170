// What registers the render effect: its audio-engine properties, the AppID
// and class scripts and the type library of its module.
#pragma once

#include "com_registration.h"

vxcom::ServerRegistration RenderApoServer();
