#pragma once
// The sockets of the process's connections, each recorded with the process that opened it. A child
// made by fork() holds copies of its parent's sockets; it closes its copies, sending nothing on them,
// so the connections and their TLS sessions stay the parent's alone.
#include <curl/curl.h>

namespace platform::wininet {

// libcurl's socket callbacks: every socket of a connection is opened (close-on-exec) and closed here.
curl_socket_t openConnectionSocket(void* unused, curlsocktype purpose, curl_sockaddr* address);
int closeConnectionSocket(void* unused, curl_socket_t socket);

// Closes this process's copies of the sockets other processes opened. Nothing goes on the wire: the
// sockets stay open in the processes that opened them.
void closeInheritedSockets();

}  // namespace platform::wininet
