/*
 * Checks the thread, converts the step to the queue clock's unit and passes it to the calling
 * thread's queue, whose refusal becomes FALSE.
 */
#include "platform/win/TimerPhase.h"

#include "platform/win/ThreadCheck.h"
#include "platform/win/internal/ThreadQueue.h"

namespace win {

BOOL AdvanceTimer(HWND hwnd, UINT_PTR id, std::chrono::nanoseconds by) {
    VELUNOR_ASSERT_MAIN_THREAD();
    return ThreadQueue::Current()->AdvanceTimer(
               hwnd, id, std::chrono::duration_cast<ThreadQueue::Clock::duration>(by))
               ? TRUE
               : FALSE;
}

}  // namespace win
