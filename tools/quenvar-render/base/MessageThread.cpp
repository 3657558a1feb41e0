/*
 * Carries a call over to the message thread and its exception back.
 */
#include "base/MessageThread.h"

#include <juce_events/juce_events.h>

#include <exception>

namespace quenvar::render
{
void onMessageThread (const std::function<void()>& function)
{
    std::exception_ptr failure;
    std::function<void()> call = [&]
    {
        try
        {
            function();
        }
        catch (...)
        {
            // Kept for the calling thread, as it must not unwind through JUCE's callback.
            failure = std::current_exception();
        }
    };

    // Returns only once the call has run, so the locals it refers to are still alive.
    juce::MessageManager::getInstance()->callFunctionOnMessageThread (
        [] (void* context) -> void*
        {
            (*static_cast<std::function<void()>*> (context))();
            return nullptr;
        },
        &call);

    if (failure != nullptr)
        std::rethrow_exception (failure);
}

} // namespace quenvar::render
