/*
 * Lists the capture controls of the ALSA cards and drives the one chosen for recording. Initialize
 * records names and indexes only and keeps no mixer open. SelectDevice and then SetInputLine
 * narrow the choice to one line, and ApplyLevel reopens that card's mixer, finds the line again by
 * element name and index, and sets switches, source choice and volume. A level set before a line
 * is chosen is kept and takes effect with the choice.
 */
#include "CRecordMixer.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "Utf.h"

namespace {

CCVString FromUtf8(const std::string& text)
{
    return CCVString(std::u16string_view(Utf8ToUtf16(text)));
}

// An element counts as a line when it is active and has a capture volume or a capture switch; one
// of the two is enough, so ApplyLevel tests for each before using it.
bool IsCaptureLine(snd_mixer_elem_t* elem)
{
    return snd_mixer_selem_is_active(elem) &&
           (snd_mixer_selem_has_capture_volume(elem) || snd_mixer_selem_has_capture_switch(elem));
}

// An open simple mixer of card, closed by the destructor.
class AlsaMixer {
public:
    // Opens and loads the simple mixer of one card, for example "hw:0" for card 0. When a step
    // fails, Get returns null, which callers must check.
    explicit AlsaMixer(int card)
    {
        const std::string name = "hw:" + std::to_string(card);
        if (snd_mixer_open(&m_mixer, 0) < 0) {
            m_mixer = nullptr;
            return;
        }
        if (snd_mixer_attach(m_mixer, name.c_str()) < 0 || snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 ||
            snd_mixer_load(m_mixer) < 0) {
            // The destructor skips a null handle, so a mixer that was opened but could not be
            // attached or loaded has to be closed here.
            snd_mixer_close(m_mixer);
            m_mixer = nullptr;
        }
    }
    ~AlsaMixer()
    {
        if (m_mixer)
            snd_mixer_close(m_mixer);
    }
    // A copy would close the same handle a second time.
    AlsaMixer(const AlsaMixer&) = delete;
    AlsaMixer& operator=(const AlsaMixer&) = delete;
    snd_mixer_t* Get() const { return m_mixer; }

private:
    snd_mixer_t* m_mixer = nullptr;
};

} // namespace

CRecordMixer::CRecordMixer() = default;
CRecordMixer::~CRecordMixer() = default;

// Finds the type by substrings of the lower-cased name, and the first hit wins, so the order of
// the tests matters: "Digital Mic" is a microphone, not a digital line, and "Mic/Line" is a
// microphone too. A name without a known word, such as "Capture", is undefined.
int CRecordMixer::ComponentTypeOf(const CCVString& name)
{
    std::string lower = name.ToUtf8();
    // tolower is undefined for negative values other than EOF, and the bytes of non-ASCII UTF-8
    // characters can be negative as plain char.
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (has("mic"))
        return CRecordMixerDeviceChannel::kTypeMicrophone;
    if (has("line"))
        return CRecordMixerDeviceChannel::kTypeLine;
    if (has("cd"))
        return CRecordMixerDeviceChannel::kTypeCompactDisc;
    if (has("aux"))
        return CRecordMixerDeviceChannel::kTypeAuxiliary;
    if (has("digital") || has("iec958") || has("spdif"))
        return CRecordMixerDeviceChannel::kTypeDigital;
    return CRecordMixerDeviceChannel::kTypeUndefined;
}

HRESULT CRecordMixer::Initialize()
{
    // The old selection goes together with the old list, so a device and a line must be selected
    // again after this call.
    m_devices = {};
    m_device.Release();
    m_channel.Release();
    int card = -1;
    // snd_card_next sets card to -1 after the last card, which ends the loop. A card whose mixer
    // or name cannot be read is skipped and the others are still listed.
    while (snd_card_next(&card) == 0 && card >= 0) {
        AlsaMixer mixer(card);
        if (!mixer.Get())
            continue;
        char* cardName = nullptr;
        if (snd_card_get_name(card, &cardName) < 0 || !cardName)
            continue;
        CSmartPtr<CRecordMixerDevice> device(new CRecordMixerDevice(FromUtf8(cardName), card, 0));
        // ALSA allocates the name with malloc and leaves freeing it to the caller.
        std::free(cardName);
        int source = 0;
        for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer.Get()); elem; elem = snd_mixer_elem_next(elem)) {
            if (!IsCaptureLine(elem))
                continue;
            std::string name = snd_mixer_selem_get_name(elem);
            const unsigned index = snd_mixer_selem_get_index(elem);
            // Elements of one card may share a name and differ only in index: "Mic" with index 0
            // stays "Mic", with index 1 it becomes "Mic 1".
            CCVString lineName = FromUtf8(index > 0 ? name + " " + std::to_string(index) : name);
            // source counts accepted lines only, so the ids of a device run from 0 without gaps
            // and equal the positions in m_channels.
            CSmartPtr<CRecordMixerDeviceChannel> channel(
                new CRecordMixerDeviceChannel(lineName, source++, ComponentTypeOf(lineName)));
            // ApplyLevel compares with the bare element name and the index, since the shown name
            // may carry a number that ALSA does not know.
            channel->m_elementName = name;
            channel->m_elementIndex = index;
            device->m_channels.Add(channel);
        }
        if (device->m_channels.GetCount() > 0)
            m_devices.Add(device);
    }
    return S_OK;
}

CRecordMixerDevice* CRecordMixer::AddDeviceForTest(const CCVString& name, int mixerId)
{
    CSmartPtr<CRecordMixerDevice> device(new CRecordMixerDevice(name, mixerId, 0));
    m_devices.Add(device);
    return device.Get();
}

HRESULT CRecordMixer::SelectDevice(const CCVString& name)
{
    m_device.Release();
    m_channel.Release();
    for (LONG i = 0; i < m_devices.GetCount(); ++i) {
        if (m_devices[i]->m_name == name) {
            m_device = m_devices[i];
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT CRecordMixer::SetInputLine(int id)
{
    if (!m_device)
        return E_FAIL;
    const auto& channels = m_device->m_channels;
    for (LONG i = 0; i < channels.GetCount(); ++i) {
        const auto& channel = channels[i];
        // The microphone request goes by type and takes the first match in card order. When
        // nothing matches, the line selected earlier remains.
        const bool match = id == kMicrophoneLine ? channel->m_componentType == CRecordMixerDeviceChannel::kTypeMicrophone
                                                 : channel->m_id == id;
        if (match) {
            m_channel = channel;
            ApplyLevel();
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT CRecordMixer::SetLevel(float level)
{
    // The value is kept as given; only ApplyLevel limits it to 0..1.
    m_level = level;
    ApplyLevel();
    return S_OK;
}

// Writes line and level to the card as far as it can: the results of the set calls are dropped,
// and a card or line that is no longer found ends the method quietly. SetInputLine and SetLevel
// therefore answer S_OK in these cases too.
void CRecordMixer::ApplyLevel()
{
    if (!m_device || !m_channel)
        return;
    // Element pointers belong to the open mixer handle, so the line is looked up anew in each
    // call.
    AlsaMixer mixer(m_device->m_mixerId);
    if (!mixer.Get())
        return;
    snd_mixer_elem_t* line = nullptr;
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer.Get()); elem; elem = snd_mixer_elem_next(elem)) {
        if (IsCaptureLine(elem) && m_channel->m_elementName == snd_mixer_selem_get_name(elem) &&
            m_channel->m_elementIndex == snd_mixer_selem_get_index(elem))
            line = elem;
    }
    if (!line)
        return;
    ++m_applied;
    // The one recorded line: its capture switch on, the other lines of its exclusive capture
    // group (the card's multiplexer) off, and a capture source choice set to it. Switches
    // outside the group (a master "Capture" switch) stay as they are.
    const bool exclusive = snd_mixer_selem_has_capture_switch(line) && snd_mixer_selem_has_capture_switch_exclusive(line);
    // The group number is only compared when exclusive is true; -1 is a filler for the other case.
    const int group = exclusive ? snd_mixer_selem_get_capture_group(line) : -1;
    if (snd_mixer_selem_has_capture_switch(line))
        (void)snd_mixer_selem_set_capture_switch_all(line, 1);
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer.Get()); elem; elem = snd_mixer_elem_next(elem)) {
        if (exclusive && elem != line && snd_mixer_selem_has_capture_switch(elem) &&
            snd_mixer_selem_has_capture_switch_exclusive(elem) && snd_mixer_selem_get_capture_group(elem) == group)
            (void)snd_mixer_selem_set_capture_switch_all(elem, 0);
        if (snd_mixer_selem_is_enum_capture(elem)) {
            const int items = snd_mixer_selem_get_enum_items(elem);
            for (int k = 0; k < items; ++k) {
                char itemName[128] = {};
                // The item must equal the element name exactly, including case; the element index
                // plays no part here.
                if (snd_mixer_selem_get_enum_item_name(elem, unsigned(k), sizeof itemName, itemName) == 0 &&
                    m_channel->m_elementName == itemName)
                    (void)snd_mixer_selem_set_enum_item(elem, SND_MIXER_SCHN_FRONT_LEFT, unsigned(k));
            }
        }
    }
    if (snd_mixer_selem_has_capture_volume(line)) {
        long low = 0, high = 0;
        // An empty range leaves no level to set. Otherwise the fraction is cut off: a range of 0
        // to 31 at level 0.5 gives 15.
        if (snd_mixer_selem_get_capture_volume_range(line, &low, &high) == 0 && high > low) {
            const float level = m_level < 0.0f ? 0.0f : m_level > 1.0f ? 1.0f : m_level;
            (void)snd_mixer_selem_set_capture_volume_all(line, low + long(level * float(high - low)));
        }
    }
}
