#pragma once

#include <juce_core/juce_core.h>

#include <string_view>
#include <vector>

namespace quenvar
{
// The names a saved document may use: its root element, the elements directly inside the root,
// and the attributes of each. Every attribute is optional and may appear once.
struct XmlDocumentForm
{
    std::string_view rootTag;
    std::vector<std::string_view> rootAttributes;
    std::vector<std::string_view> childTags;
    std::vector<std::string_view> childAttributes;
    // Tells whether the text inside a child, as written, is one it may hold; without it, a child
    // is empty or holds white space only.
    bool (*isChildText) (std::string_view) = nullptr;
};

// True when a block in the framework's binary XML container (AudioProcessor::copyXmlToBinary)
// holds one document of the given form, in the plain XML that the framework's writer produces:
// an optional XML declaration, the elements and attributes the form names, values and text in
// valid UTF-8 without control characters, and no references but the five predefined entities
// and numeric ones of a character. No comment, CDATA section, processing instruction or document
// type. Only such text reaches the framework's XML reader, which hangs, recurses without end or
// reads outside its text on some other text.
bool xmlContainerHoldsDocument (const void* data, int sizeInBytes, const XmlDocumentForm& form);
} // namespace quenvar
