// The framework's XML reader, given only text whose every part a saved document needs.

#include "processor/XmlContainerCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace quenvar
{
namespace
{
    // The text part of the framework's container as its reader takes it: from byte 8, up to the
    // length field's count of characters, stopping early at a zero byte. The count is of
    // characters, not bytes, so a text with multi-byte characters is read beyond the count unless
    // a zero byte ends it: one must, inside the block, at the count or before it.
    std::optional<std::string_view> containerText (const void* data, int sizeInBytes)
    {
        constexpr int headerBytes = 8;

        // The size test comes first, so the four-byte compare never reads beyond the block. A
        // block of exactly eight bytes is all header and is refused too.
        if (data == nullptr || sizeInBytes <= headerBytes || std::memcmp (data, "VC2!", 4) != 0)
            return std::nullopt;

        const auto declaredBytes =
            static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

        // The length field is cast to a signed int, so a declared length of 0x80000000 or more
        // arrives here as a negative number and is refused together with zero.
        if (declaredBytes <= 0)
            return std::nullopt;

        const auto* text = static_cast<const char*> (data) + headerBytes;
        // The extra one lets the zero byte sit right after the declared characters: a 20-byte
        // block declaring 11 searches min (12, 12) bytes, up to byte 19. The sum is done in 64
        // bits because the largest int plus one would overflow.
        const auto searchedBytes = std::min (static_cast<juce::int64> (sizeInBytes - headerBytes),
                                             static_cast<juce::int64> (declaredBytes) + 1);
        const auto* end = std::find (text, text + searchedBytes, '\0');

        if (end == text + searchedBytes)
            return std::nullopt;

        return std::string_view { text, static_cast<size_t> (end - text) };
    }

    // A recursive descent over the text in one forward pass. The methods return false at the first
    // mismatch and may leave the position in the middle of a token, so a failed check can't be
    // resumed.
    class DocumentCheck
    {
    public:
        DocumentCheck (std::string_view textToCheck, const XmlDocumentForm& formToMatch)
            : text (textToCheck), form (formToMatch)
        {
        }

        // Good for one call per object, because the position is not rewound.
        bool matches()
        {
            skipWhiteSpace();

            if (lookingAt ("<?xml") && ! declaration())
                return false;

            skipWhiteSpace();

            if (! element (true))
                return false;

            skipWhiteSpace();
            return position == text.size();
        }

    private:
        static bool isNameCharacter (char c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                   c == '.' || c == ':';
        }

        static bool isWhiteSpace (char c)
        {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n';
        }

        static bool isNamed (const std::vector<std::string_view>& names, std::string_view name)
        {
            return std::find (names.begin(), names.end(), name) != names.end();
        }

        // The zero returned at the end of the text is neither white space nor a name character, so
        // the loops that skip either stop there without a bounds test of their own.
        char peek() const
        {
            return position < text.size() ? text[position] : '\0';
        }

        bool lookingAt (std::string_view expected) const
        {
            // Near the end substr gives a shorter view, which compares unequal. It would throw for
            // a position beyond the text, so nothing may move the position past the end.
            return text.substr (position, expected.size()) == expected;
        }

        bool take (std::string_view expected)
        {
            if (! lookingAt (expected))
                return false;

            position += expected.size();
            return true;
        }

        bool skipWhiteSpace()
        {
            const auto start = position;

            while (isWhiteSpace (peek()))
                ++position;

            return position > start;
        }

        std::string_view name()
        {
            const auto start = position;

            while (isNameCharacter (peek()))
                ++position;

            return text.substr (start, position - start);
        }

        // The framework's reader finds the declaration's end by its first "?>", so its values are
        // kept to the characters a version or an encoding name needs.
        bool declaration()
        {
            // Steps over "<?xml", which matches() has already seen here.
            position += 5;

            const auto isDeclarationValue = [this] (char quote)
            {
                while (isNameCharacter (peek()))
                    ++position;

                return peek() == quote;
            };

            return attributes ({ "version", "encoding", "standalone" }, isDeclarationValue) && take ("?>");
        }

        // Nesting stops at two levels: the root's content calls back with false, and a child's
        // content never calls this again, so the input can't drive the recursion deeper.
        bool element (bool isRoot)
        {
            if (! take ("<"))
                return false;

            const auto tag = name();

            if (isRoot ? tag != form.rootTag : ! isNamed (form.childTags, tag))
                return false;

            const auto isValue = [this] (char quote) { return characters (quote); };

            if (! attributes (isRoot ? form.rootAttributes : form.childAttributes, isValue))
                return false;

            // A self-closed child returns here, before its text would be passed to isChildText.
            if (take ("/>"))
                return true;

            if (! take (">") || ! (isRoot ? rootContent() : childContent()))
                return false;

            if (! take ("</") || name() != tag)
                return false;

            skipWhiteSpace();
            return take (">");
        }

        // Each round consumes at least a "<" or returns, so the loop ends. Comments and stray text
        // between the children fail in element().
        bool rootContent()
        {
            for (;;)
            {
                skipWhiteSpace();

                if (lookingAt ("</"))
                    return true;

                if (! element (false))
                    return false;
            }
        }

        bool childContent()
        {
            if (form.isChildText == nullptr)
            {
                // Anything other than white space is left in place and fails when element() looks
                // for "</".
                skipWhiteSpace();
                return true;
            }

            const auto start = position;
            // The form's check receives the raw text with references unexpanded: "&amp;" reaches
            // it as five characters.
            return characters ('<') && form.isChildText (text.substr (start, position - start));
        }

        // Attributes separated by white space, each named, once at most; the white space before
        // the tag's end is taken too.
        template <typename ValueCheck>
        bool attributes (const std::vector<std::string_view>& allowedNames, ValueCheck isValue)
        {
            std::vector<std::string_view> seen;

            // White space is required before each attribute: in a="1"b="2" the loop ends at b, and
            // the caller then fails to find the tag's end.
            while (skipWhiteSpace() && isNameCharacter (peek()))
            {
                const auto attributeName = name();

                if (! isNamed (allowedNames, attributeName) || isNamed (seen, attributeName))
                    return false;

                seen.push_back (attributeName);
                skipWhiteSpace();

                if (! take ("="))
                    return false;

                skipWhiteSpace();
                const auto quote = peek();

                if (quote != '"' && quote != '\'')
                    return false;

                ++position;

                // The value check must stop on the closing quote without taking it, since the step
                // below moves over exactly that character.
                if (! isValue (quote))
                    return false;

                ++position; // the closing quote
            }

            // Allowed names that did not occur are not reported; the form limits the attributes
            // but requires none.
            return true;
        }

        // Text up to the terminator, which is found and not taken.
        bool characters (char terminator)
        {
            while (position < text.size())
            {
                // Unsigned, because bytes from 0x80 up would be negative in a signed char and
                // count as control characters below.
                const auto c = static_cast<unsigned char> (text[position]);

                // Tested before the refusal of '<', which is itself the terminator for a child's
                // text.
                if (c == static_cast<unsigned char> (terminator))
                    return true;

                if (c == '<' || (c < 0x20 && ! isWhiteSpace (static_cast<char> (c))))
                    return false;

                if (! (c == '&' ? reference() : utf8Character()))
                    return false;
            }

            return false;
        }

        bool reference()
        {
            for (const auto entity : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
                if (take (entity))
                    return true;

            // Must come before "&#", which is a prefix of it. Six hexadecimal or seven decimal
            // digits are enough for the largest code, 0x10ffff or 1114111.
            if (take ("&#x"))
                return characterNumber (16, 6);

            return take ("&#") && characterNumber (10, 7);
        }

        // The number of a Unicode scalar value other than zero, then ';'.
        bool characterNumber (juce::uint32 base, size_t maximumDigits)
        {
            juce::uint32 code = 0;
            size_t digits = 0;

            // Reads up to one digit too many, so that an overlong number ends with digits above
            // the maximum and is refused. Even then the code fits 32 bits: seven hexadecimal
            // digits need 28.
            for (; digits <= maximumDigits; ++digits, ++position)
            {
                const auto digit = juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (peek()));

                // The digit lookup also knows a to f, which the comparison with the base refuses
                // in decimal numbers.
                if (digit < 0 || static_cast<juce::uint32> (digit) >= base)
                    break;

                code = code * base + static_cast<juce::uint32> (digit);
            }

            return digits >= 1 && digits <= maximumDigits && take (";") && isScalarValue (code) && code != 0;
        }

        static bool isScalarValue (juce::uint32 code)
        {
            return code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);
        }

        // One character in its shortest UTF-8 form.
        bool utf8Character()
        {
            const auto lead = static_cast<unsigned char> (text[position]);

            if (lead < 0x80)
            {
                ++position;
                return true;
            }

            struct Form
            {
                unsigned char leadMask;
                unsigned char leadBits;
                size_t length;
                juce::uint32 smallest;
            };
            // A continuation byte (0x80 to 0xbf) or a byte from 0xf8 up matches no row and is
            // refused after the loop.
            constexpr std::array<Form, 3> forms {
                { { 0xe0, 0xc0, 2, 0x80 }, { 0xf0, 0xe0, 3, 0x800 }, { 0xf8, 0xf0, 4, 0x10000 } }
            };

            for (const auto& f : forms)
            {
                if ((lead & f.leadMask) != f.leadBits)
                    continue;

                if (position + f.length > text.size())
                    return false;

                // Keeps the payload bits of the lead byte. For 0xc3 0xa9 that is 3, and the loop
                // makes it 3 * 64 + 0x29 = 233.
                auto code = static_cast<juce::uint32> (lead & ~f.leadMask);

                for (size_t i = 1; i < f.length; ++i)
                {
                    const auto next = static_cast<unsigned char> (text[position + i]);

                    if ((next & 0xc0) != 0x80)
                        return false;

                    code = (code << 6) | (next & 0x3fu);
                }

                position += f.length;
                // The smallest code refuses longer spellings: 0xc0 0x80 decodes to 0, below 0x80.
                return code >= f.smallest && isScalarValue (code);
            }

            return false;
        }

        std::string_view text;
        const XmlDocumentForm& form;
        // Index of the next unread byte, never above text.size().
        size_t position = 0;
    };
} // namespace

bool xmlContainerHoldsDocument (const void* data, int sizeInBytes, const XmlDocumentForm& form)
{
    // The view points into the caller's block, which must stay unchanged until the check returns.
    const auto text = containerText (data, sizeInBytes);
    return text.has_value() && DocumentCheck (*text, form).matches();
}
} // namespace quenvar
