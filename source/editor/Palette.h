/*
 * Gives the editor's drawing code one shared set of named colours. The static inline members have
 * a single definition in the whole program, so including the header is enough to use them.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's twelve colours. Translucent or shaded variants are made where they are used.
struct Palette
{
    // Bytes run alpha, red, green, blue; ff in front is fully opaque.
    static inline const juce::Colour background { 0xff14161bu };
    static inline const juce::Colour panel { 0xff1c1f26u };
    static inline const juce::Colour raised { 0xff252932u };
    static inline const juce::Colour grid { 0xff2b303au };
    static inline const juce::Colour outline { 0xff3a404cu };
    static inline const juce::Colour textDim { 0xff8a93a3u };
    static inline const juce::Colour text { 0xffe6e9efu };
    static inline const juce::Colour green { 0xff5ee08au };
    static inline const juce::Colour grey { 0xff6f7889u };
    static inline const juce::Colour cyan { 0xff39c6f4u };
    static inline const juce::Colour orange { 0xffff9f43u };
    static inline const juce::Colour purple { 0xffb98cffu };
};
