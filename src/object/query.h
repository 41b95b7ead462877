// What a driver may learn of an instance without reading its record.
#pragma once

#include <cstdint>

#include "host/object.h"

namespace edor {

struct fog_counts {
    int in_use = 0;            // fogs on the used list now (sounding or waiting for their delay)
    std::int64_t started = 0;  // fogs taken from the pool since the instance was made
    int pool_size = 0;         // fogs the pool holds (maxfogs)
};

// Takes the instance's lock; callable between vectors or from another thread.
fog_counts fogs(host::t_object* instance);

}  // namespace edor
