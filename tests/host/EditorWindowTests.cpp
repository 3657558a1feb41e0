/*
 * Loads the built bundle through the hosting code, shows its editor inside a bare JUCE component
 * on the X desktop, and judges the result by what the X server reports and displays. The test
 * alternates noise blocks with short runs of the message loop on one thread, so audio and drawing
 * both advance. After each round it searches the host window's tree for the deepest window, copies
 * its pixels into a JUCE image and counts those near a palette colour. The same search, repeated
 * after a resize, shows whether the plug-in's window kept its identity and size.
 */
#include "rigs/BuiltBundle.h"
#include "HeadlessX.h"
#include "QuenvarHost.h"
#include "rigs/TestArtifacts.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <vector>

namespace
{
// Xlib must allow threads before its first call, which JUCE makes while the test runner starts.
const bool headlessXPrepared = []
{
    quenvar::hosting::prepareHeadlessX();
    return true;
}();

// The depth counts levels below the window where the search began, so a direct child has depth 1.
struct WindowSize
{
    ::Window window;
    int width, height, depth;
};

// Every window below root, deepest last along each branch.
void collectDescendants (::Display* display, ::Window root, int depth, std::vector<WindowSize>& found)
{
    ::Window rootReturn = 0, parentReturn = 0;
    ::Window* children = nullptr;
    unsigned int numChildren = 0;
    if (XQueryTree (display, root, &rootReturn, &parentReturn, &children, &numChildren) == 0)
        return;

    for (unsigned int i = 0; i < numChildren; ++i)
    {
        XWindowAttributes attributes {};
        // A window whose attributes cannot be read is left out of the list, but its children are
        // still searched.
        if (XGetWindowAttributes (display, children[i], &attributes) != 0)
            found.push_back ({ children[i], attributes.width, attributes.height, depth + 1 });
        collectDescendants (display, children[i], depth + 1, found);
    }

    // Xlib allocates the child list and the caller must free it; the pointer stays null for a
    // window without children.
    if (children != nullptr)
        XFree (children);
}

// The plug-in's own window: the deepest X window inside the host's window.
WindowSize findPluginWindow (::Display* display, ::Window hostWindow)
{
    std::vector<WindowSize> found;
    collectDescendants (display, hostWindow, 0, found);
    // Depth -1 loses to every window found. With none found, the window id stays 0, which the
    // test's loop takes as a sign to try again. Among equally deep windows the first one found
    // wins.
    WindowSize deepest { 0, 0, 0, -1 };
    for (const auto& w : found)
        if (w.depth > deepest.depth)
            deepest = w;
    return deepest;
}

// Returns a null image if the server gives no pixels, so callers must check isValid before using
// it.
juce::Image grab (::Display* display, ::Window window, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    auto* xImage = XGetImage (display,
                              window,
                              0,
                              0,
                              static_cast<unsigned int> (width),
                              static_cast<unsigned int> (height),
                              AllPlanes,
                              ZPixmap);
    if (xImage == nullptr)
        return {};

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7:
            // 0x204060 gives 0x20, 0x40 and 0x60.
            const auto pixel = XGetPixel (xImage, x, y);
            image.setPixelAt (x,
                              y,
                              juce::Colour (static_cast<juce::uint8> ((pixel >> 16) & 0xff),
                                            static_cast<juce::uint8> ((pixel >> 8) & 0xff),
                                            static_cast<juce::uint8> (pixel & 0xff)));
        }

    XDestroyImage (xImage);
    return image;
}

bool isNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // The tolerance is inclusive and applies to each channel separately: with 3, a red of 103
    // matches 100, but 104 does not.
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance &&
           std::abs (actual.getGreen() - expected.getGreen()) <= tolerance &&
           std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
}

int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += isNear (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;
    return count;
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Steady noise about 20 dB below full scale, enough for the rider to move the gain.
void processNoise (quenvar::hosting::HostedPlugin& plugin, juce::Random& random, int blocks)
{
    juce::AudioBuffer<float> buffer (2, 512);
    for (int b = 0; b < blocks; ++b)
    {
        // Samples spread evenly over about ±0.17, whose RMS is 0.17 / √3, or 0.098: the 20 dB
        // below full scale.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.17f);
        plugin.process (buffer);
    }
}
} // namespace

TEST (EditorWindow, HostedEditorOpensAtItsFixedSizeAndDrawsItself)
{
    const auto* displayName = std::getenv ("DISPLAY");
    ASSERT_TRUE (headlessXPrepared);
    ASSERT_TRUE (displayName != nullptr && *displayName != 0)
        << "this test needs an X display; scripts/test.sh starts Xvfb when there is none";

    juce::String error;
    auto plugin = quenvar::hosting::HostedPlugin::load (quenvar::test::builtBundle(), 48000.0, 512, 2, error);
    ASSERT_NE (plugin, nullptr) << error;

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->instance().createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 770);
    EXPECT_EQ (editor->getHeight(), 450);

    // Adding the editor by reference leaves its ownership with the unique_ptr above. Being
    // declared later, this component is destroyed before the editor if an assertion returns early.
    juce::Component hostWindow;
    hostWindow.setOpaque (true);
    hostWindow.addAndMakeVisible (*editor);
    hostWindow.setSize (editor->getWidth(), editor->getHeight());
    hostWindow.addToDesktop (0);
    hostWindow.setVisible (true);

    // A second connection to the same server; window ids are valid across connections, so the
    // handle from JUCE's peer can be used here.
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "cannot open " << displayName;
    const auto hostX =
        static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (hostWindow.getPeer()->getNativeHandle()));

    // Let the plug-in map its window and run its refresh timer while audio flows, until its
    // output trace has grown 42 pixels leftward from the plot's right edge, about 27 ticks (or
    // about fifteen seconds have passed).
    const juce::Rectangle<int> traceColumn (560, 76, 1, 171);
    juce::Random random (7);
    WindowSize view {};
    juce::Image screenshot;
    for (int attempt = 0; attempt < 300; ++attempt)
    {
        // Six blocks of 512 samples are 64 ms of audio at 48 kHz for each 40 ms of message loop.
        processNoise (*plugin, random, 6);
        pumpMessages (40);
        view = findPluginWindow (display, hostX);
        if (view.window == 0)
            continue;

        screenshot = grab (display, view.window, view.width, view.height);
        if (screenshot.isValid() && countPixelsNear (screenshot, traceColumn, Palette::green, 30) > 0)
            break;
    }

    ASSERT_NE (view.window, 0u) << "the plug-in opened no window";
    EXPECT_EQ (view.width, 770);
    EXPECT_EQ (view.height, 450);
    ASSERT_TRUE (screenshot.isValid());

    ASSERT_TRUE (savePngArtifact (screenshot, "editor-window.png"));

    EXPECT_TRUE (isNear (screenshot.getPixelAt (5, 5), Palette::background, 3));
    EXPECT_TRUE (isNear (screenshot.getPixelAt (300, 254), Palette::panel, 3));
    EXPECT_TRUE (isNear (screenshot.getPixelAt (645, 150), Palette::panel, 3));
    EXPECT_GT (countPixelsNear (screenshot, { 20, 12, 200, 26 }, Palette::text, 10), 40) << "product title";
    // Counted again because the loop also ends when its attempts run out.
    EXPECT_GT (countPixelsNear (screenshot, traceColumn, Palette::green, 30), 0) << "no output trace";

    // The host asks for more room; the plug-in's view keeps its size.
    hostWindow.setSize (1000, 700);
    editor->setSize (1000, 700);
    pumpMessages (200);
    const auto afterResize = findPluginWindow (display, hostX);
    // An unchanged id shows that the window was kept, not replaced by a new one of the same size.
    EXPECT_EQ (afterResize.window, view.window);
    EXPECT_EQ (afterResize.width, 770);
    EXPECT_EQ (afterResize.height, 450);

    XCloseDisplay (display);
    hostWindow.removeFromDesktop();
    // The editor must go before the plug-in instance that created it.
    editor.reset();
}
