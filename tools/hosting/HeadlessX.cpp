/*
 * Sets up Xlib's threading and error handling process-wide.
 */
#include "HeadlessX.h"

#include <X11/Xlib.h>

namespace quenvar::hosting
{
namespace
{
    int ignoreXError (Display*, XErrorEvent*)
    {
        return 0;
    }
} // namespace

void prepareHeadlessX()
{
    XInitThreads();
    // Xlib's default handler would exit the process.
    XSetErrorHandler (ignoreXError);
}
} // namespace quenvar::hosting
