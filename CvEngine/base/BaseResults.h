// Return codes of the base library's value classes (strings, files, arrays, blobs).
#pragma once

constexpr int CV_OK = 0;
constexpr int CV_ERR_FAIL = -1;          // generic failure
constexpr int CV_ERR_INDEX = -3;         // index past the end
constexpr int CV_ERR_NODATA = -5;        // no data
constexpr int CV_ERR_CANNOT_OPEN = -8;   // file or folder cannot be opened, found or deleted
constexpr int CV_ERR_CANNOT_CREATE = -9; // file cannot be created
