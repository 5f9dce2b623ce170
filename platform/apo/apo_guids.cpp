// The endpoint property keys the APOs read, defined once for every module.
#include <initguid.h>

#include "apo_interfaces.h"
