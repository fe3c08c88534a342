#include "wininet_sockets.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/forksafe.h"

namespace platform::wininet {

namespace {

// One socket a process opened: the process generation that owns it (0: the slot is free), its number,
// and the device and inode that tell it from whatever a later process puts at that number. The owner
// is claimed first and ready is set last, so a child sees a parent's slot either whole or not ready.
struct Slot {
    std::atomic<uint64_t> owner{0};
    std::atomic<bool> ready{false};
    std::atomic<int> fd{-1};
    std::atomic<uint64_t> device{0};
    std::atomic<uint64_t> inode{0};
};

struct Chunk {
    std::array<Slot, 64> slots{};
    Chunk* next = nullptr;
};

// The owner of a slot another process's socket is being dropped from (no process generation is this).
constexpr uint64_t kBeingDropped = ~uint64_t{0};

// Chunks are added, never removed: there are as many as the most connections open at once need. Only
// atomic operations touch them, so a child finds the list whole whatever the parent's threads were doing.
std::atomic<Chunk*> chunks{nullptr};

template <typename Visit>
bool anySlot(Visit visit) {
    for (Chunk* chunk = chunks.load(std::memory_order_acquire); chunk; chunk = chunk->next) {
        for (Slot& slot : chunk->slots) {
            if (visit(slot)) return true;
        }
    }
    return false;
}

Slot& claimSlot(uint64_t owner) {
    Slot* claimed = nullptr;
    if (anySlot([&](Slot& slot) {
            uint64_t free = 0;
            if (!slot.owner.compare_exchange_strong(free, owner, std::memory_order_acq_rel)) return false;
            claimed = &slot;
            return true;
        }))
        return *claimed;
    auto* chunk = new Chunk;
    chunk->slots[0].owner.store(owner, std::memory_order_relaxed);
    Chunk* first = chunks.load(std::memory_order_acquire);
    do {
        chunk->next = first;
    } while (!chunks.compare_exchange_weak(first, chunk, std::memory_order_acq_rel));
    return chunk->slots[0];
}

void record(int socket, const struct stat& identity) {
    Slot& slot = claimSlot(processGeneration());
    slot.fd.store(socket, std::memory_order_relaxed);
    slot.device.store(identity.st_dev, std::memory_order_relaxed);
    slot.inode.store(identity.st_ino, std::memory_order_relaxed);
    slot.ready.store(true, std::memory_order_release);
}

void forget(int socket) {
    const uint64_t self = processGeneration();
    anySlot([&](Slot& slot) {
        if (slot.owner.load(std::memory_order_acquire) != self || !slot.ready.load(std::memory_order_acquire) ||
            slot.fd.load(std::memory_order_relaxed) != socket)
            return false;
        slot.ready.store(false, std::memory_order_relaxed);
        slot.owner.store(0, std::memory_order_release);
        return true;
    });
}

// Whether the descriptor is still the very socket that was recorded.
bool isStill(int fd, uint64_t device, uint64_t inode) {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && S_ISSOCK(now.st_mode) && now.st_dev == device && now.st_ino == inode;
}

}  // namespace

curl_socket_t openConnectionSocket(void*, curlsocktype, curl_sockaddr* address) {
    const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0) return CURL_SOCKET_BAD;
    struct stat identity {};
    if (::fstat(socket, &identity) != 0) {
        ::close(socket);
        return CURL_SOCKET_BAD;
    }
    record(socket, identity);
    return socket;
}

int closeConnectionSocket(void*, curl_socket_t socket) {
    forget(socket);  // before closing: a child never closes a number the parent has reused
    return ::close(socket);
}

void closeInheritedSockets() {
    const uint64_t self = processGeneration();
    anySlot([self](Slot& slot) {
        uint64_t owner = slot.owner.load(std::memory_order_acquire);
        if (owner == 0 || owner == self || owner == kBeingDropped) return false;
        if (!slot.owner.compare_exchange_strong(owner, kBeingDropped, std::memory_order_acq_rel)) return false;
        // Another process's socket, recorded whole or caught half-recorded by the fork.
        const bool ready = slot.ready.load(std::memory_order_acquire);
        const int fd = slot.fd.load(std::memory_order_relaxed);
        const uint64_t device = slot.device.load(std::memory_order_relaxed);
        const uint64_t inode = slot.inode.load(std::memory_order_relaxed);
        slot.ready.store(false, std::memory_order_relaxed);
        slot.owner.store(0, std::memory_order_release);
        // The number may be anything of this process's by now (a daemon closes what it inherited and
        // opens its own files): it is closed only while it is still that socket, else forgotten.
        if (ready && isStill(fd, device, inode)) ::close(fd);
        return false;
    });
}

}  // namespace platform::wininet
