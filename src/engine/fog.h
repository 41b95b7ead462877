// The fog pool: linking, taking and retiring the records of record/fog.h.
#pragma once

#include "record/fog.h"

// Links records 0..max-1 in order into the free list; empties the used list.
void vuri_init_list(t_fog_list* list);
// Moves the head of the free list onto the used list; the caller checked free.
t_fog* vuri_take_fog(t_fog_list* list);
// Unlinks the fog *link points at, pushes it on the free list; returns the
// fog *link points at now (the retired fog's old successor).
t_fog* vuri_retire_fog(t_fog_list* list, t_fog** link);
