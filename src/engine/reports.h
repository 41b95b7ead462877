// How a refused fog start is reported, without the engine knowing who counts
// and throttles the lines: the module installs the control messages' reports
// when it loads. A null entry reports nothing.
#pragma once

struct t_start_reports {
    void (*out_of_fogs)();  // the free list is empty
    void (*at_limit)();     // the hard limit refused the start
};

extern t_start_reports vuri_start_reports;
