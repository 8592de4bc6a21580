// The JACK side of the player: the list of servers ("drivers": the server this process is
// pointed at, when it runs), the list of output channel pairs they offer (what the options
// show), opening the one device in use for the configured pairs, and making an output for a
// pair.
//
// Channel pairs: a server's output channels are taken two by two in its order; a pair is named
// after its channels ("first - second", or the one name when both are equal); an odd last
// channel forms no pair. Pair numbers restart at 0 for every server.
//
// One thread (the UI thread) uses this object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AsioTypes.h"

class CAsioDevice;
class CPlayerOutputAsio;
class IPlayerInput;

class CPlayerAsio {
public:
    CPlayerAsio();
    ~CPlayerAsio();

    // Reads the list: the server named by JACK_DEFAULT_SERVER ("default" without it) when a
    // client can connect to it without starting one; an empty list otherwise. S_OK.
    HRESULT LoadDriverList();
    // TRUE when the list holds a server.
    BOOL IsAvailable() const { return m_listLoaded && !m_drivers.empty(); }

    // E_FAIL without a list; S_FALSE when index is outside the pair list; else id = index and
    // name = "driver - pair". S_OK.
    HRESULT GetChannelPairName(int index, int* id, CCVString* name);
    // The entry's driver name and pair number: 0; 1 past the end (outputs untouched).
    int GetOutputName(int index, CCVString* name, WORD* pair);
    // Index of the entry with that driver and pair: 0; 1 and index 0 when there is none.
    int FindOutput(const CCVString& name, WORD pair, int* index);

    // Opens the server name for the channels of the given pairs and starts it. S_OK, or E_FAIL
    // (no device is kept then: GetDevice answers NULL).
    HRESULT OpenDevice(const CCVString& name, const std::vector<WORD>& pairs);
    void CloseDevice();
    CAsioDevice* GetDevice() const { return m_device; }
    // TRUE when a device was opened and its server has gone away since.
    BOOL IsDeviceLost() const;

    // A new output on pair of server name, attached to the open device, with the configured
    // buffer size (its ring) and input, opened. *out receives it with a reference. E_FAIL
    // without such a pair (or a missing channel), without an open device, or when the output
    // does not open.
    HRESULT CreateOutput(const CCVString& name, WORD pair, IPlayerInput* input, DWORD bufferBytes,
                         CPlayerOutputAsio** out);

    // The pairs of one driver's output channel names.
    static void BuildChannelPairs(const CCVString& driverName, const std::vector<std::string>& channelNames,
                                  std::vector<ASIO_CHANNELPAIR>* pairs);

private:
    struct ServerProbe;

    bool ProbeServer(const std::string& server, std::vector<std::string>* channelNames);
    void JoinFinishedProbes();
    void EndProbes();
    void RebuildIfFlagged();
    void CloseIfLost();
    static std::string DefaultServerName();

    bool m_listLoaded = false;
    std::vector<std::string> m_drivers;
    std::vector<ASIO_CHANNELPAIR> m_pairs;
    int m_rebuild = 0;
    CAsioDevice* m_device = nullptr;
    // Probes whose threads have not been joined yet.
    std::vector<std::shared_ptr<ServerProbe>> m_probes;
};
