// qorCMMFuzz.cpp (fuzz)
// ICC bytes into qorCMM_LoadProfileFromBuffer; a profile that loads answers every information
// item and converts a few colours into Lab and back.

#include "qorCMM.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// Loads the input as a profile and stops if it is refused. Otherwise it queries the profile, then
// builds one transform to standard profile 0 and one back. Both directions share the two colour
// buffers, so the way back starts from the values just produced and overwrites the device colours.
// The transforms are closed before the profiles they were made from.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qorCMMProfile profile = qorCMM_LoadProfileFromBuffer(data, static_cast<long>(size));
    if (!profile)
        return 0;
    char text[512];
    int64_t value[2];
    for (int item : {0, 1, 2, 3, 7, 9})
        qorCMM_GetProfileInformation(profile, item, value, sizeof(value));
    qorCMM_GetProfileInformation(profile, 8, text, sizeof(text));
    qorCMM_GetProfileInformation(profile, 10, text, sizeof(text));

    qorCMMProfile lab = qorCMM_LoadStandardProfile(0);
    const void* forward[2] = {profile, lab};
    const void* backward[2] = {lab, profile};
    const int intents[1] = {0};
    qorCMMTransform toLab = qorCMM_CreateProfileColorTrans(forward, intents, 2, 1, 0, nullptr);
    qorCMMTransform fromLab = qorCMM_CreateProfileColorTrans(backward, intents, 2, 0, 0, nullptr);
    int32_t channels = 0;
    qorCMM_GetProfileInformation(profile, 0, &channels, 4);
    // The native 16-bit format of the profile's channel count, where one exists.
    const int formats[9] = {0, 3, 0, 9, 12, 15, 18, 21, 24};
    // Three channels give 9; two, nine or a failed query give 0, which skips the paired
    // conversions.
    const int format = channels > 0 && channels <= 8 ? formats[channels] : 0;
    uint16_t device[4 * 16] = {};
    // Values wrap at 65536, so entry 16 is 65584 - 65536 = 48.
    for (int i = 0; i < 4 * 16; ++i)
        device[i] = static_cast<uint16_t>(i * 4099);
    float labValues[3 * 4] = {100, 0, 0, 50, 20, -30, 0, 0, 0, 75, -60, 60};
    if (format) {
        qorCMM_ConvertColors(toLab, device, format, labValues, 25, 4, nullptr);
        qorCMM_ConvertColors(fromLab, labValues, 25, device, format, 4, nullptr);
    }
    // Runs for every loaded profile, whatever its channel count.
    qorCMM_ConvertColors(toLab, device, 8, labValues, 25, 4, nullptr);
    qorCMM_CloseTransform(&toLab, nullptr);
    qorCMM_CloseTransform(&fromLab, nullptr);
    qorCMM_CloseProfile(&lab);
    qorCMM_CloseProfile(&profile);
    return 0;
}
