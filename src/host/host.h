// The whole host layer: the side an object sees and the side a driver sees.
// An object's code includes host/object.h; a driver's may include this.
#pragma once

#include "host/driver.h"
#include "host/object.h"
