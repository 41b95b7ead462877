// The arguments the gain, panning and cube messages check: the name each
// range line shows, the range and the replacement. The handlers and the
// tests read them here, and docs/reference.md is checked against them.
#pragma once

#include <array>

#include "control/params.h"

// Ties each checked argument to one row of limits that a handler fetches by id. An enumerator's
// value is its row's index in spatial_args, so spatial_arg_of needs no search, but the two orders
// have to match. The panning handlers use the amplitude's row for the argument count too, and read
// the position under its own id.
enum class spatial_arg : int {
    gain, list, aux1, aux2,
    angle_amplitude, angle,
    // Amplitude and position need an id each because their limits differ: pan_amplitude runs from
    // 0 to vuri_big, pan from -1 to 1.
    pan_amplitude, pan,
    pan8_amplitude, pan8,
    panb_amplitude, panb_azimuth, panb_elevation,
    direction_x, direction_y, direction_z, direction_d,
    polar_azimuth, polar_elevation, polar_distance,
};

using t_spatial_range = t_arg_range<spatial_arg>;

// The amplitude of a panning message is checked after the gain is folded in.
inline constexpr std::array<t_spatial_range, 20> spatial_args{{
    {spatial_arg::gain, "gain", "gain", 0.0, vuri_big, 1.0, 1.0},
    {spatial_arg::list, "amplitude (list)", "list", -vuri_big, vuri_big, 1.0, 1.0},
    {spatial_arg::aux1, "aux1", "aux1", -vuri_big, vuri_big, 1.0, 1.0},
    {spatial_arg::aux2, "aux2", "aux2", -vuri_big, vuri_big, 1.0, 1.0},
    {spatial_arg::angle_amplitude, "amplitude (message angle)", "angle", 0.0, vuri_big, 1.0, 1.0},
    {spatial_arg::angle, "angle (message angle)", "angle", -vuri_big, vuri_big, 0.0, 1.0},
    {spatial_arg::pan_amplitude, "amplitude (message pan)", "pan", 0.0, vuri_big, 1.0, 1.0},
    {spatial_arg::pan, "pan (message pan)", "pan", -1.0, 1.0, 0.0, 1.0},
    {spatial_arg::pan8_amplitude, "amplitude (message pan8)", "pan8", 0.0, vuri_big, 1.0, 1.0},
    {spatial_arg::pan8, "pan (message pan8)", "pan8", -vuri_big, vuri_big, 0.0, 1.0},
    {spatial_arg::panb_amplitude, "amplitude (message panb)", "panb", 0.0, vuri_big, 1.0, 1.0},
    {spatial_arg::panb_azimuth, "azimuth (message panb)", "panb", -vuri_big, vuri_big, 0.0, 1.0},
    {spatial_arg::panb_elevation, "elevation (message panb)", "panb", -vuri_big, vuri_big, 0.0, 1.0},
    {spatial_arg::direction_x, "x (message direction)", "direction", -1.0, 1.0, 0.0, 1.0},
    {spatial_arg::direction_y, "y (message direction)", "direction", -1.0, 1.0, 0.0, 1.0},
    {spatial_arg::direction_z, "z (message direction)", "direction", -1.0, 1.0, 0.0, 1.0},
    {spatial_arg::direction_d, "d (message direction)", "direction", -vuri_big, vuri_big, 0.0, 1.0},
    {spatial_arg::polar_azimuth, "azimuth (message polar)", "polar", -180.0, 180.0, 0.0, 1.0},
    {spatial_arg::polar_elevation, "elevation (message polar)", "polar", -90.0, 90.0, 0.0, 1.0},
    {spatial_arg::polar_distance, "distance (message polar)", "polar", -vuri_big, vuri_big, 0.0, 1.0},
}};
// A row out of place would give an argument another one's limits: pan has the value 7, so it needs
// the eighth row.
static_assert(vuri_in_order(spatial_args));

// The index is unchecked, so a new enumerator needs its row, and the array size raised, before it
// is passed here.
constexpr const t_spatial_range& spatial_arg_of(spatial_arg id) {
    return spatial_args[static_cast<std::size_t>(id)];
}
