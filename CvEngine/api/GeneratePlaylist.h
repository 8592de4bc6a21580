// A random playlist from the library: the front end's smart playlist dialog fills a
// GeneratePlaylistOptions record and calls GeneratePlaylist, which draws the candidates from
// the whole library (sound effects aside) or from one category, shuffles them, keeps those that
// pass a tempo range or a text filter, cuts the list to a number of items and makes it the
// playlist. When no item is left, or no mix manager is there, the playlist stays as it was.
//
// The shuffle is uniform (Fisher-Yates over a Mersenne Twister with unbiased ranges), drawn
// from one generator for the process, seeded from the system's random source when first used;
// tests fix it with SeedGeneratePlaylist.
//
// UI thread.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "CCVString.h"
#include "WinTypes.h"

class CCatalog;
class CCatItem;
class ICvEngine;

struct GeneratePlaylistOptions {
    bool limitCount = false; // cut the result to at most count items
    uint32_t count = 0;
    bool useCategory = false; // draw from one category (categoryId 0: the whole library)
    int32_t categoryId = 0;
    bool useTempoRange = false; // keep items whose known BPM lies in [tempoLow, tempoHigh]
    int32_t tempoLow = 0;
    int32_t tempoHigh = 0;
    bool useText = false; // keep items whose field text equals text (not with a tempo range)
    int32_t textField = 0; // 0 artist, 1 album, 2 year, 3 genre; others name no field
    CCVString text;        // case-sensitive, whole field
};

// Builds the list and, when it holds items and the engine has a mix manager, clears the
// playlist and inserts them as new tracks in the list's order. Nothing without a catalog.
void GeneratePlaylist(ICvEngine& engine, const GeneratePlaylistOptions& options);

// Tests: the generator starts again from seed.
void SeedGeneratePlaylist(uint32_t seed);

// ---- the steps, for GeneratePlaylist and its tests ----

// The ids of the list GeneratePlaylist would install, drawn from random: candidates, shuffle,
// filter, cut. Empty without a catalog.
std::vector<LONG> BuildGeneratedPlaylist(ICvEngine& engine, const GeneratePlaylistOptions& options,
                                         std::mt19937& random);
// Every library item the library views show (present, not a sound effect), in the library's
// list order.
void CollectLibraryItemIds(CCatalog& catalog, std::vector<LONG>& ids);
// The members of the category; nothing when it cannot be loaded.
void CollectCategoryItemIds(ICvEngine& engine, LONG categoryId, std::vector<LONG>& ids);
// FALSE when the catalog does not know the id; else the tempo range (when set), else the text
// (when set), else TRUE.
bool PassesGenerateFilter(const GeneratePlaylistOptions& options, CCatalog& catalog, LONG catalogId);
// A known tempo (non-zero) within [low, high], both ends included.
bool IsInTempoRange(int32_t low, int32_t high, float bpm);
// The catalog field id of a textField value (0 for values that name no field).
DWORD MapGenerateTextField(int32_t textField);
bool MatchesGenerateText(const GeneratePlaylistOptions& options, CCatItem& item);
// Uniform shuffle of [first, last).
void ShuffleItemIds(std::vector<LONG>::iterator first, std::vector<LONG>::iterator last, std::mt19937& random);
