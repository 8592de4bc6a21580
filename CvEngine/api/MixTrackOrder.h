// The orders the mix manager puts a list of tracks in: by tempo and shuffled.
#pragma once

#include <cstddef>
#include <random>
#include <utility>
#include <vector>

#include "WinTypes.h"

// Exchange sort by tempo(track) over every pair i < j: ascending swaps when tempo(i) > tempo(j),
// descending when tempo(j) > tempo(i). Equal tempos are never swapped.
template <typename T, typename Tempo>
void SortTrackListByTempo(std::vector<T>& tracks, BOOL ascending, Tempo&& tempo)
{
    for (size_t i = 0; i < tracks.size(); ++i) {
        for (size_t j = i + 1; j < tracks.size(); ++j) {
            const double a = tempo(tracks[i]);
            const double b = tempo(tracks[j]);
            if (ascending ? a > b : b > a)
                std::swap(tracks[i], tracks[j]);
        }
    }
}

// A uniform (Fisher-Yates) shuffle: every order equally likely.
template <typename T>
void ShuffleTrackList(std::vector<T>& tracks, std::mt19937& random)
{
    for (size_t i = tracks.size(); i > 1; --i) {
        std::uniform_int_distribution<size_t> pick(0, i - 1);
        std::swap(tracks[i - 1], tracks[pick(random)]);
    }
}
