// The framework's XML reader, taken only where it is safe.

#include "processor/XmlContainerCheck.h"

#include <algorithm>
#include <string_view>

namespace quenvar
{
namespace
{
    // The text part of the framework's container, as its reader takes it: from byte 8, no longer
    // than the length field and the block allow, up to the first zero byte.
    std::string_view containerText (const void* data, int sizeInBytes)
    {
        constexpr int headerBytes = 8;

        if (data == nullptr || sizeInBytes <= headerBytes)
            return {};

        const auto declaredBytes =
            static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
        const auto* text = static_cast<const char*> (data) + headerBytes;
        const auto availableBytes = static_cast<size_t> (juce::jlimit (0, sizeInBytes - headerBytes, declaredBytes));

        return { text, static_cast<size_t> (std::find (text, text + availableBytes, '\0') - text) };
    }

    // The framework's XML reader fails on some text that no saved state of ours contains: it loops
    // for ever, growing a string, on text that is not valid UTF-8 and on a processing instruction
    // inside an element that text follows; it reads past the end of text that stops inside a
    // character reference; and it recurses without end on a self-referencing entity of a document
    // type declaration. Such text is taken as unreadable. A document of ours is valid UTF-8, has no
    // document type and no processing instruction beyond its leading XML declaration, and ends with
    // the '>' of its root element, maybe followed by white space.
    bool xmlReaderCanTake (std::string_view text)
    {
        constexpr std::string_view whiteSpace { " \t\r\n" };

        if (! juce::CharPointer_UTF8::isValidString (text.data(), static_cast<int> (text.size())))
            return false;

        const auto lastVisible = text.find_last_not_of (whiteSpace);

        if (lastVisible == std::string_view::npos)
            return true; // the framework's reader refuses empty text by itself

        if (text[lastVisible] != '>' || text.find ("<!DOCTYPE") != std::string_view::npos)
            return false;

        auto body = text.substr (text.find_first_not_of (whiteSpace));

        if (body.substr (0, 5) == "<?xml")
        {
            const auto declarationEnd = body.find ("?>");

            if (declarationEnd == std::string_view::npos)
                return false;

            body.remove_prefix (declarationEnd + 2);
        }

        return body.find ("<?") == std::string_view::npos;
    }
} // namespace

bool xmlContainerIsSafeToRead (const void* data, int sizeInBytes)
{
    return xmlReaderCanTake (containerText (data, sizeInBytes));
}
} // namespace quenvar
