// The output device box of the audio output page and the output configuration dialog: the
// player's devices of its current driver type, each with its id as the entry's data.
#pragma once

class IPlayer;
class QComboBox;

// The most entries the box takes. The player ends its list with a failure, or, for the JACK
// channel pairs, with S_FALSE past the last pair; a player whose list never ends still leaves
// the dialog usable.
constexpr int kMaxOutputDevices = 256;

// Empties the box and adds IPlayer::GetOutputDevice(i) for i = 0, 1, ... while the player
// answers S_OK (any other answer ends the list). Answers the number of entries.
int OutputDeviceBoxFill(QComboBox* box, IPlayer* player);

// Selects the entry whose data is deviceId; answers false (and selects nothing) when no entry
// has it.
bool OutputDeviceBoxSelect(QComboBox* box, int deviceId);

// The data of the selected entry; false when nothing is selected.
bool OutputDeviceBoxSelected(const QComboBox* box, int* deviceId);
