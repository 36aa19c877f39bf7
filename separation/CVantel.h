// CVantel.h (separation)
// The separation settings object: channel count, colour method, black channel, ink-limit
// opacity, lift values and the item containers, filled from settings texts.

#pragma once

#include "CVantelContainers.h"
#include "CVantelVarContainer.h"

#include <cstdint>
#include <string>
#include <vector>

class CVantel
{
public:
    static constexpr int kMaxChannels = 16;

    CVantel();

    // Loads a settings text over the current settings: 0 or the first reader's failure code.
    // Variables are read only on the first load.
    int LoadFromStream(const char* text, long length);
    // ".cfg" (any case) reads the file as a settings text, ".xml" reads nothing and succeeds,
    // any other extension gives -1.
    int LoadFromFile(const std::string& path);

    CVantelSecondColorsContainer& GetSecondColorsContainer() { return secondColors; }
    CVantelMasksLightContainer& GetLightMasksContainer() { return lightMasks; }
    CVantelMasksContainer& GetHueMasksContainer() { return hueMasks; }
    CVantelColorSubstContainer& GetColorSubstitutionContainer() { return substitutions; }
    CVantelColorAdditionContainer& GetColorAdditionContainer() { return additions; }
    CVantelChannelsContactContainer& GetChannelsContactsContainer() { return contacts; }
    CVantelVarContainer& GetVarContainer() { return vars; }

    int64_t GetChannels() const { return channels; }
    void SetChannels(int64_t n);
    void SetColorMethod(int64_t m) { colorMethod = m; }
    int64_t GetColorMethod() const { return colorMethod; }
    void SetOpacity(int64_t maxInk);
    int64_t GetOpacity() const { return opacity; }
    void SetBlackChannel(int64_t k) { blackChannel = k; }
    int64_t GetBlackChannel() const { return blackChannel; }
    void SetRound(int64_t r, int64_t g, int64_t b);
    int64_t GetRound(int i) const { return i >= 0 && i < 3 ? rounds[i] : 0; }
    int GetFileKind() const { return fileKind; }

    // Whether each container is empty, as the last load left the flags.
    bool HueMasksEmpty() const { return emptyHueMasks; }
    bool SecondColorsEmpty() const { return emptySecondColors; }
    bool LightMasksEmpty() const { return emptyLightMasks; }
    bool SubstitutionsEmpty() const { return emptySubstitutions; }
    bool AdditionsEmpty() const { return emptyAdditions; }
    bool ContactsEmpty() const { return emptyContacts; }

    int ReadVariables(const std::string& text);

private:
    bool _Find(const std::string& key, std::string& value) const;
    std::vector<std::string> _Tokens(const std::string& value) const;
    std::string _Resolve(const std::string& token) const;
    bool _FamilyPresent(const char* key) const;

    int _ReadRoundMethod();
    int _ReadOutputChannels();
    int _ReadColorMethod();
    int _ReadChannelContact();
    int _ReadMaxInk();
    int _ReadBlackChannel();
    int _ReadProcessColors();
    int _ReadHueMaskLight();
    int _ReadSecondColor();
    int _ReadColorSubstitution();
    int _ReadSubstitution(const std::string& key, int type, int64_t channel);
    int _ReadColorAddition();
    int _ReadAddition(const std::string& key, int type, int64_t channel);
    int _LoadParamFromCFG(const std::string& path);

    std::string text;
    int fileKind = 0;
    bool emptyHueMasks = true;
    bool emptySecondColors = true;
    bool emptyLightMasks = true;
    bool emptySubstitutions = true;
    bool emptyAdditions = true;
    bool emptyContacts = true;
    int64_t channels = 0;
    int64_t colorMethod = 2;
    int64_t blackChannel = 0;
    int64_t opacity = 0;
    bool variablesRead = false;
    int64_t rounds[3] = {0, 0, 0};

    CVantelSecondColorsContainer secondColors;
    CVantelMasksLightContainer lightMasks;
    CVantelMasksContainer hueMasks;
    CVantelColorSubstContainer substitutions;
    CVantelColorAdditionContainer additions;
    CVantelChannelsContactContainer contacts;
    CVantelVarContainer vars;
};
