// The engine gives a worker's priority as a number between 0 (background) and 1 (most urgent);
// this maps it onto the seven thread priority levels.
#pragma once

#include "Thread.h"

// The first row that holds: p <= 0 IDLE, <= 0.2 LOWEST, <= 0.4 BELOW_NORMAL, <= 0.5 NORMAL,
// <= 0.6 ABOVE_NORMAL, <= 0.8 HIGHEST, otherwise TIME_CRITICAL. Values below 0 count as 0
// and NaN, for which no row holds, as TIME_CRITICAL. The values in use: 0.2 for background
// work, 0.5 for import and clean-up jobs and output threads, 0.6 for the look-ahead workers.
int MapThreadPriority(double priority);
