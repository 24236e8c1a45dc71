// A position on the earth as the node keeps it.
#pragma once
#include <cstdint>

struct GeoPos {
    int32_t lat; // hundredths of an arc-minute, 6000 per degree
    int32_t lon;
};
