// Macroblock-to-slice-group map (flexible macroblock ordering), frames only.

#include "h264/avc_internal.h"

namespace {

// Deals out runs of units to the groups in turn and starts again at group 0 until the map is full.
// Run lengths of 2 and 1 over 7 units give 0 0 1 0 0 1 0.
void avcdec_map_interleaved(AvcStream* s, uint8_t* map, int32_t units)
{
    const AvcPps& p = s->pps;
    int32_t i = 0;
    do {
        // The step adds the length of the run just written before moving g to the next group. Both
        // loops test against units, so the last run is cut at the end of the map.
        for (int32_t g = 0; g <= p.num_slice_groups_minus1 && i < units; i += p.run_length_minus1[g++] + 1)
            for (int32_t j = 0; j <= p.run_length_minus1[g] && i + j < units; ++j)
                map[i + j] = uint8_t(g);
    } while (i < units);
}

void avcdec_map_dispersed(AvcStream* s, uint8_t* map, int32_t units)
{
    const int32_t w = s->pic_width_in_mbs;
    const int32_t n = s->pps.num_slice_groups_minus1 + 1;
    // Each row shifts the pattern by half the group count; multiplying before halving keeps odd
    // counts right over several rows. With width 4 and two groups, row 0 is 0 1 0 1 and row 1 is 1
    // 0 1 0.
    for (int32_t i = 0; i < units; ++i)
        map[i] = uint8_t(((i % w) + (((i / w) * n) / 2)) % n);
}

// Fills the map with the highest group as background, then paints rectangles from the second
// highest group down to 0, so the lower group wins where they overlap. A bad rectangle fails with
// the map partly painted.
int32_t avcdec_map_foreground(AvcStream* s, uint8_t* map, int32_t units)
{
    const AvcPps& p = s->pps;
    const int32_t w = s->pic_width_in_mbs;
    memset(map, p.num_slice_groups_minus1, size_t(units));
    for (int32_t g = p.num_slice_groups_minus1 - 1; g >= 0; --g) {
        const int32_t tl = p.top_left[g], br = p.bottom_right[g];
        // Rectangles must lie inside the picture that is being decoded now.
        if (tl > br || br >= units || tl % w > br % w)
            return AVCDEC_FAIL;
        for (int32_t y = tl / w; y <= br / w; ++y)
            for (int32_t x = tl % w; x <= br % w; ++x)
                map[y * w + x] = uint8_t(g);
    }
    return AVCDEC_OK;
}

// Grows group 0 as a spiral from the middle of the picture until it holds in_group0 units; the
// rest stay in group 1. With dir 0 the walk first goes left, then up; with dir 1 it goes down,
// then right. In a 3x3 picture with dir 0 and three units, it takes units 4, 3 and 0.
void avcdec_map_box_out(AvcStream* s, uint8_t* map, int32_t units)
{
    const int32_t w = s->pic_width_in_mbs;
    const int32_t h = s->pic_height_in_map_units;
    const int32_t dir = s->pps.slice_group_change_direction_flag;
    const int32_t in_group0 = s->map_units_in_slice_group0;
    memset(map, 1, size_t(units));
    int32_t x = (w - dir) / 2, y = (h - dir) / 2;
    int32_t left = x, top = y, right = x, bottom = y;
    int32_t xdir = dir - 1, ydir = dir;
    int64_t steps = 4 * int64_t(units) + 16;  // the spiral covers the picture well within this
    for (int32_t k = 0; k < in_group0 && steps-- > 0;) {
        const bool vacant = map[y * w + x] == 1;
        if (vacant)
            map[y * w + x] = 0;
        // On reaching a side of the box visited so far, the walk pushes that side out by one,
        // steps onto it and turns. The clamp to the picture edge keeps x and y valid as map
        // indexes.
        if (xdir == -1 && x == left) {
            left = left - 1 > 0 ? left - 1 : 0;
            x = left;
            xdir = 0;
            ydir = 2 * dir - 1;
        } else if (xdir == 1 && x == right) {
            right = right + 1 < w - 1 ? right + 1 : w - 1;
            x = right;
            xdir = 0;
            ydir = 1 - 2 * dir;
        } else if (ydir == -1 && y == top) {
            top = top - 1 > 0 ? top - 1 : 0;
            y = top;
            xdir = 1 - 2 * dir;
            ydir = 0;
        } else if (ydir == 1 && y == bottom) {
            bottom = bottom + 1 < h - 1 ? bottom + 1 : h - 1;
            y = bottom;
            xdir = 2 * dir - 1;
            ydir = 0;
        } else {
            x += xdir;
            y += ydir;
        }
        // At a clamped edge the walk can cross units it already took; these do not count towards
        // the group's size.
        k += vacant ? 1 : 0;
    }
}

void avcdec_map_raster(AvcStream* s, uint8_t* map, int32_t units)
{
    const int32_t dir = s->pps.slice_group_change_direction_flag;
    // Group 0 gets map_units_in_slice_group0 units either way, at the start for dir 0 and at the
    // end for dir 1. With 10 units, 3 of them in group 0 and dir 1, units 0 to 6 get group 1 and
    // units 7 to 9 get group 0.
    const int32_t upper_left = dir ? units - s->map_units_in_slice_group0 : s->map_units_in_slice_group0;
    for (int32_t i = 0; i < units; ++i)
        map[i] = uint8_t(i < upper_left ? dir : 1 - dir);
}

void avcdec_map_wipe(AvcStream* s, uint8_t* map, int32_t units)
{
    const int32_t w = s->pic_width_in_mbs;
    const int32_t h = s->pic_height_in_map_units;
    const int32_t dir = s->pps.slice_group_change_direction_flag;
    const int32_t upper_left = dir ? units - s->map_units_in_slice_group0 : s->map_units_in_slice_group0;
    int32_t k = 0;
    // Same split as the raster map, but k counts down each column in turn. With height 3, dir 0
    // and 4 units, group 0 is the first column plus the top of the second.
    for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < h; ++y)
            map[y * w + x] = uint8_t(k++ < upper_left ? dir : 1 - dir);
}

}  // namespace

// Needs the picture dimensions, slice header and change rate to be set already. With a single
// group the map type is ignored and the map is all zero.
int32_t avcdec_build_slice_group_map(AvcStream* s)
{
    uint8_t* map = s->slice_group_map;
    const int32_t units = s->pic_size_in_map_units;
    const AvcPps& p = s->pps;
    if (p.num_slice_groups_minus1 == 0) {
        memset(map, 0, size_t(units));
        return AVCDEC_OK;
    }
    int64_t in_group0 = int64_t(s->header->slice_group_change_cycle) * s->slice_group_change_rate;
    // The product is taken in 64 bits and capped at units, so the box-out, raster and wipe maps
    // never split past the picture: cycle 5 at rate 40 gives 200, cut to 99 in a 99-unit picture.
    s->map_units_in_slice_group0 = int32_t(in_group0 < units ? in_group0 : units);
    switch (p.slice_group_map_type) {
    case 0:
        avcdec_map_interleaved(s, map, units);
        return AVCDEC_OK;
    case 1:
        avcdec_map_dispersed(s, map, units);
        return AVCDEC_OK;
    case 2:
        return avcdec_map_foreground(s, map, units);
    case 3:
        avcdec_map_box_out(s, map, units);
        return AVCDEC_OK;
    case 4:
        avcdec_map_raster(s, map, units);
        return AVCDEC_OK;
    case 5:
        avcdec_map_wipe(s, map, units);
        return AVCDEC_OK;
    case 6:
        if (!p.slice_group_id || p.pic_size_in_map_units_minus1 + 1 != units)
            return AVCDEC_FAIL;  // the explicit map was made for another picture size
        memcpy(map, p.slice_group_id, size_t(units));
        return AVCDEC_OK;
    default:
        return AVCDEC_FAIL;
    }
}

// Finds the next macroblock of the same slice group in raster order. When the group has none left,
// the result is pic_size_in_mbs, which is not a valid address, so callers must test for it. addr
// itself must lie inside the map.
int32_t avcdec_next_mb_address(const AvcStream* s, int32_t addr)
{
    const uint8_t group = s->slice_group_map[addr];
    int32_t next = addr + 1;
    while (next < s->pic_size_in_mbs && s->slice_group_map[next] != group)
        ++next;
    return next;
}
