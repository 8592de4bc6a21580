// Text inside RIFF chunks: UTF-16LE, each code unit as 2 bytes written one by one, ended by a
// 0 unit. Characters outside the basic plane travel as their surrogate pairs, unchanged.
#pragma once

#include "CCVString.h"
#include "IArchive.h"
#include "WinTypes.h"

// Writes the text's code units and the ending 0 unit. S_OK; E_POINTER for a NULL archive;
// E_FAIL when the bytes cannot be written (the RIFF file then also records the failure).
HRESULT CvWriteStringChunkText(IArchive* archive, const CCVString& text);

// Reads text written by CvWriteStringChunkText from a chunk of chunkSize bytes, taking at most
// chunkSize bytes and stopping at the first 0 unit (which is consumed), at the chunk's end and
// at the end of the data. out receives the units before the stop (an odd last byte is
// dropped). S_OK when the 0 unit was found, S_FALSE when the text ran to the end of the chunk
// or data without it (out holds what was there), E_POINTER for a NULL archive, E_FAIL on a
// read error (out is then empty).
HRESULT CvReadStringChunkText(IArchive* archive, DWORD chunkSize, CCVString& out);
