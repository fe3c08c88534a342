#pragma once
// The sockets of the process's connections, each recorded with the process that opened it and with its
// device and inode. A child made by fork() holds copies of its parent's sockets; it closes its copies,
// sending nothing on them, so the connections and their TLS sessions stay the parent's alone. A number
// that is no longer that very socket (the child closed it and reused the number) is left alone.
#include <curl/curl.h>

namespace platform::wininet {

// libcurl's socket callbacks: every socket of a connection is opened (close-on-exec) and closed here.
curl_socket_t openConnectionSocket(void* unused, curlsocktype purpose, curl_sockaddr* address);
int closeConnectionSocket(void* unused, curl_socket_t socket);

// Closes this process's copies of the sockets other processes opened, where they are still those
// sockets, and forgets them all. Nothing goes on the wire: the sockets stay open in the processes that
// opened them.
void closeInheritedSockets();

}  // namespace platform::wininet
