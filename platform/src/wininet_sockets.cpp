#include "wininet_sockets.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace platform::wininet {

namespace {

// A slot holds (process id << 32) | (socket + 1), or 0 when free. Slots are claimed and freed with
// atomic exchanges only, so a child finds the list whole whatever the parent's threads were doing.
using Slot = std::atomic<uint64_t>;

struct Chunk {
    std::array<Slot, 64> slots{};
    Chunk* next = nullptr;
};

// Chunks are added, never removed: there are as many as the most connections open at once need.
std::atomic<Chunk*> chunks{nullptr};

uint64_t entryOf(int socket) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(::getpid())) << 32) |
           (static_cast<uint32_t>(socket) + 1);
}

template <typename Visit>
bool anySlot(Visit visit) {
    for (Chunk* chunk = chunks.load(std::memory_order_acquire); chunk; chunk = chunk->next) {
        for (Slot& slot : chunk->slots) {
            if (visit(slot)) return true;
        }
    }
    return false;
}

void record(int socket) {
    const uint64_t entry = entryOf(socket);
    if (anySlot([entry](Slot& slot) {
            uint64_t free = 0;
            return slot.compare_exchange_strong(free, entry);
        }))
        return;
    auto* chunk = new Chunk;
    chunk->slots[0].store(entry);
    Chunk* first = chunks.load(std::memory_order_acquire);
    do {
        chunk->next = first;
    } while (!chunks.compare_exchange_weak(first, chunk, std::memory_order_acq_rel));
}

void forget(int socket) {
    const uint64_t entry = entryOf(socket);
    anySlot([entry](Slot& slot) {
        uint64_t expected = entry;
        return slot.compare_exchange_strong(expected, 0);
    });
}

}  // namespace

curl_socket_t openConnectionSocket(void*, curlsocktype, curl_sockaddr* address) {
    const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0) return CURL_SOCKET_BAD;
    record(socket);
    return socket;
}

int closeConnectionSocket(void*, curl_socket_t socket) {
    forget(socket);  // before closing: a child never closes a number the parent has reused
    return ::close(socket);
}

void closeInheritedSockets() {
    const uint32_t self = static_cast<uint32_t>(::getpid());
    anySlot([self](Slot& slot) {
        uint64_t entry = slot.load();
        if (entry != 0 && static_cast<uint32_t>(entry >> 32) != self &&
            slot.compare_exchange_strong(entry, 0))
            ::close(static_cast<int>(static_cast<uint32_t>(entry) - 1));
        return false;
    });
}

}  // namespace platform::wininet
