#pragma once
// The root of the classes with message maps (windows and the application).
//
// Threads: the main thread.

#include "platform/afx/MessageMap.h"

namespace afx {

class CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // Looks the command up in this object's maps (WM_COMMAND entries with
    // the id in range and the same notification code) and runs the first
    // match. TRUE when one did.
    virtual win::BOOL OnCmdMsg(win::UINT nID, int nCode);

    // The first entry for `message` (not WM_COMMAND) in this object's maps,
    // most derived first; null when none has one.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(win::UINT message) const;

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

}  // namespace afx
