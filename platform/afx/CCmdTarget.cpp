/*
 * Finds handlers by walking a chain of message maps, from the object's own class towards the root.
 * The virtual GetMessageMap gives the start of the chain, and each map's pfnGetBaseMap gives the
 * next link. Commands are matched and run here, while for other messages the entry is returned for
 * the caller to run.
 */
#include "platform/afx/CCmdTarget.h"

namespace afx {

namespace {
// A zero nMessage ends a table, so even a table without handlers needs this entry.
const AFX_MSGMAP_ENTRY kNoEntries[] = {{0, 0, 0, 0, nullptr}};
const AFX_MSGMAP kRootMap = {nullptr, &kNoEntries[0]};
}  // namespace

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    return &kRootMap;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

win::BOOL CCmdTarget::OnCmdMsg(win::UINT nID, int nCode) {
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nMessage != 0; ++e) {
            if (e->nMessage == win::WM_COMMAND && e->nCode == static_cast<win::UINT>(nCode) &&
                nID >= e->nID && nID <= e->nLastID) {
                // The handler's result is dropped: a match alone counts as handled.
                e->pfn(this, 0, 0);
                return win::TRUE;
            }
        }
    }
    return win::FALSE;
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(win::UINT message) const {
    if (message == win::WM_COMMAND) {
        return nullptr;
    }
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nMessage != 0; ++e) {
            if (e->nMessage == message) {
                return e;
            }
        }
    }
    return nullptr;
}

}  // namespace afx
