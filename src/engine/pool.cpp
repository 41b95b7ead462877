/*
 * Threads the free and used lists through the same next field, so taking or retiring a fog is a
 * few pointer writes without allocation.
 */
#include <algorithm>

#include "engine/fog.h"

void vuri_init_list(t_fog_list* list) {
    const int count = std::clamp(list->max, 0, vuri_pool_size);
    t_fog* head = nullptr;
    for (int i = count - 1; i >= 0; --i) {
        list->fog[i].next = head;
        head = &list->fog[i];
    }
    list->free = head;
    list->used = nullptr;
    list->nfree = count;
}

t_fog* vuri_take_fog(t_fog_list* list) {
    t_fog* fog = list->free;
    list->free = fog->next;
    --list->nfree;
    ++list->started;
    fog->next = list->used;
    list->used = fog;
    return fog;
}

// The link already points at the successor afterwards, so a loop must not advance it after
// retiring.
t_fog* vuri_retire_fog(t_fog_list* list, t_fog** link) {
    t_fog* fog = *link;
    *link = fog->next;
    fog->next = list->free;
    list->free = fog;
    ++list->nfree;
    return *link;
}
