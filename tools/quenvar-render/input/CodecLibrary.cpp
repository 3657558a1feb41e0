/*
 * Sets FFmpeg's process-wide logging and allocation limit, and turns its error codes into text.
 */
#include "input/CodecLibrary.h"

extern "C"
{
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstdarg>
#include <mutex>

namespace quenvar::render
{
namespace
{
    void ignoreLibraryMessage (void*, int, const char*, std::va_list)
    {
    }
} // namespace

void prepareCodecLibrary()
{
    static std::once_flag once;
    // Concurrent callers wait until the first finishes, so none proceeds with settings half made.
    std::call_once (once,
                    []
                    {
                        av_log_set_level (AV_LOG_QUIET);
                        av_log_set_callback (ignoreLibraryMessage);
                        av_max_alloc (mostBytesAllocatedAtOnce);
                    });
}

juce::String codecErrorText (int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] {};
    // A code the library does not know still gets a generic text, so the result needs no check.
    av_strerror (error, text, sizeof (text));
    return juce::String (text).toLowerCase();
}

} // namespace quenvar::render
