/*
 * Decides whether a viewer slot can be sent datagrams, from its socket and the raw bytes of its
 * address, and wipes that address.
 */
#include "net/ClientSlot.h"

#include <algorithm>
#include <cstring>

namespace velunor {

CClientSlot::CClientSlot() : m_socket(0), m_address{}, m_id(0) {}

CClientSlot::~CClientSlot() = default;

bool CClientSlot::IsRegistered() const {
    unsigned char bytes[sizeof(m_address)];
    std::memcpy(bytes, &m_address, sizeof(m_address));
    // The busy test comes first, so address bytes left in a free slot do not count.
    return IsBusy() &&
           std::any_of(std::begin(bytes), std::end(bytes), [](unsigned char b) { return b != 0; });
}

void CClientSlot::ClearAddress() {
    std::memset(&m_address, 0, sizeof(m_address));
}

}  // namespace velunor
