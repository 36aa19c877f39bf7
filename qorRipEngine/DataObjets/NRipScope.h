// NRipScope.h (qorRipEngine)
// How an element offers its working copy to the variable providers of a pass's scope.

#pragma once

#include <string>
#include <vector>

class NDataContainer;
class NRipBaseObject;
class NRipBasePtrArray;

class NRipScope
{
public:
    // A variable provider of a pass and the flag word it replaces with.
    struct Provider
    {
        NRipBaseObject* object;
        unsigned long flags;
    };

    // The variable pass of the small source elements: each value of the working copy of
    // `element` is offered (ReplacedText) to each variables list and sources list of `scope`,
    // in order, with flags 2 for the scope's last holder and 0 for the others. 0 also without a
    // scope; -1 without a working copy or after a reported failure.
    static int ReplaceWorkingCopy(NRipBaseObject& element, NRipBasePtrArray* scope);

    // `text` parsed as a document whose attribute values and texts are each offered on their
    // own to the providers, in order, so that a value holding markup characters stays a value
    // and cannot change the document's structure; the document written back as text. A parse
    // failure is thrown.
    static std::string ReplacedText(const std::string& text,
                                    const std::vector<Provider>& providers);

    // Parses `text` into `data`; on a parse failure `data` keeps its document and the failure
    // is thrown.
    static void LoadText(NDataContainer& data, const std::string& text);
    // The whole container as text (every output option).
    static std::string SaveText(NDataContainer& data);
};
