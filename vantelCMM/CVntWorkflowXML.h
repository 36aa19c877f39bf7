// CVntWorkflowXML.h (vantelCMM)
// Builds the transform tree of a workflow from its parsed XML elements.

#pragma once

#include "CVntTransform.h"

#include <memory>
#include <string>

class CVntClrSpace;
class CVntTransList;
class XMLElement;
struct ST_RAMP_PARAMS;

class CVntWorkflowXML
{
public:
    explicit CVntWorkflowXML(double xmlVersion) : version(xmlVersion) {}

    // The root list; its children are the top-level nodes.
    std::unique_ptr<CVntTransList> buildRoot(const XMLElement& root) const;
    // One node, or null when the element builds none.
    std::unique_ptr<CVntTransform> buildNode(const XMLElement& element) const;

private:
    using Node = std::unique_ptr<CVntTransform>;

    Node _list(const XMLElement& element) const;
    Node _group(const XMLElement& element) const;
    Node _core(const XMLElement& element) const;
    Node _ramp(const XMLElement& element) const;
    Node _black(const XMLElement& element) const;
    Node _inkLimit(const XMLElement& element) const;
    Node _dotGain(const XMLElement& element) const;
    Node _hslSelection(const XMLElement& element) const;
    void _addChildren(const XMLElement& element, class CVntTransGroup& group) const;

    double version;
};
