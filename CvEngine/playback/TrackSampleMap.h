// The sample map of a play item: which part of the music file sounds at which mix sample, at
// which playback ratio and with which crossfades (CSampleFadeMap records at 44100 Hz).
//
// Beat slicing: every layer of the track is cut at its musical grid and every slice is placed
// at the mix time of its grid point, so a track at its own tempo plays beat-matched to the mix;
// neighbouring slices are crossfaded, gaps between slices are filled by re-triggered slices,
// and the edges of the track's segments get short fades. Every piece plays at the pitch factor
// 2^(key adjustment / 12); with turntable style (blend bit 2) the ratio follows the speed
// between grid points instead. Without a usable grid a layer is cut into half-second blocks.
// Each layer contributes only where it is in front (CTrackLayerMap).
//
// The slice unit comes from the blend mode word: bit 8 (0x100) 1/32 measure, bit 9 1/16,
// bit 10 1/8, bit 11 1/4, bit 12 1/2, bit 13 one measure; the first bit set wins. Without any
// of them the unit is one beat and the slicing is automatic (each joint chosen by how far the
// slice misses its slot) unless turntable style is set.
//
// UI thread (the mix manager, when an enabled item enters the prepare window). Allocates.
#pragma once

#include "WinTypes.h"

class CPlayItem;
class CTrackInfo;

// Blend mode bits read here.
constexpr DWORD SAMPLEMAP_BLEND_TURNTABLE = 0x4;
constexpr DWORD SAMPLEMAP_BLEND_SLICE_1_32 = 0x100;
constexpr DWORD SAMPLEMAP_BLEND_SLICE_1_16 = 0x200;
constexpr DWORD SAMPLEMAP_BLEND_SLICE_1_8 = 0x400;
constexpr DWORD SAMPLEMAP_BLEND_SLICE_1_4 = 0x800;
constexpr DWORD SAMPLEMAP_BLEND_SLICE_1_2 = 0x1000;
constexpr DWORD SAMPLEMAP_BLEND_SLICE_MEASURE = 0x2000;

// The engine rate every position of the map is counted in.
constexpr UINT SAMPLEMAP_RATE = 44100;

// Empties the item's map and fills it from the track's layers. Returns 1 (nothing to report:
// a layer that gives no records simply contributes none). 0 for NULL arguments.
LONG BuildTrackSampleMap(CPlayItem* item, CTrackInfo* track);
