#pragma once
// Delivery of one datagram to the LogMonitor viewer's socket.
#include <cstdint>
#include <span>
#include <string>

namespace vlxlog {

// Path of the viewer's socket: $XDG_RUNTIME_DIR/LogMonitor, or /tmp/LogMonitor-<uid> when
// the variable is unset (or not an absolute path).
std::string socketPath();

// Sends the datagram to the socket at path without ever waiting. Only a socket owned by
// this user is used; a symbolic link at the path is not followed. True when the whole
// datagram was taken; false when there is no such socket, it is someone else's, or its
// queue is full (the datagram is then lost).
bool sendToViewer(const std::string& path, std::span<const uint8_t> datagram);

// Test seam: called on the sending thread after every delivery attempt, so a test receiver
// can drain the socket before its short queue fills. Set only while nothing is logging.
using DeliveryObserver = void (*)(void* context);
void setDeliveryObserver(DeliveryObserver observer, void* context);

} // namespace vlxlog
