#include "platform/warm_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>

// Winsock refuses a second connect() on a connected socket (WSAEISCONN), which libcurl
// 7.88 makes on one it is told is connected: the Windows build's libcurl carries the
// change of later releases that skips it (scripts/patches/curl-already-connected.patch).
// Winsock is set up by libcurl's global set-up, which the log-in's request has run long
// before anything is opened ahead.
namespace platform {
namespace {

struct AddressesDeleter {
    void operator()(ADDRINFOW *list) const noexcept { FreeAddrInfoW(list); }
};

std::wstring wide(const std::string &ascii)
{
    return {ascii.begin(), ascii.end()}; // host names reach here in their ASCII form
}

// Not handed down to the programs the module starts (the browser).
constexpr DWORD kNoInherit = 0x80; // WSA_FLAG_NO_HANDLE_INHERIT
// FIONBIO, an unsigned value that the function takes as a long.
const long kNonBlockingIo = static_cast<long>(FIONBIO);

} // namespace

SocketHandle connectAhead(const std::string &host, long port, std::chrono::milliseconds limit,
                          const std::atomic<bool> &stop)
{
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW *found = nullptr;
    if (GetAddrInfoW(wide(host).c_str(), std::to_wstring(port).c_str(), &hints, &found) != 0 || found == nullptr)
        return kNoSocket;
    const std::unique_ptr<ADDRINFOW, AddressesDeleter> addresses(found);
    const SOCKET socket =
        WSASocketW(found->ai_family, found->ai_socktype, found->ai_protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | kNoInherit);
    if (socket == INVALID_SOCKET)
        return kNoSocket;
    u_long nonBlocking = 1;
    if (ioctlsocket(socket, kNonBlockingIo, &nonBlocking) != 0
        || (::connect(socket, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0
            && WSAGetLastError() != WSAEWOULDBLOCK)) {
        closesocket(socket);
        return kNoSocket;
    }
    // In slices, so that the module's end is not kept waiting.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!stop && std::chrono::steady_clock::now() < deadline) {
        WSAPOLLFD waiting{socket, POLLWRNORM, 0};
        const int ready = WSAPoll(&waiting, 1, 50);
        if (ready < 0)
            break;
        if (ready > 0) {
            int error = 0;
            int size = sizeof error;
            if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) != 0 || error != 0
                || (waiting.revents & (POLLERR | POLLHUP)) != 0)
                break;
            // libcurl takes it as it makes its own: blocking until it says otherwise.
            u_long blocking = 0;
            ioctlsocket(socket, kNonBlockingIo, &blocking);
            return static_cast<SocketHandle>(socket);
        }
    }
    closesocket(socket);
    return kNoSocket;
}

bool isStillOpen(SocketHandle socket)
{
    // A connection on which we sent nothing has nothing to read, unless it was closed.
    WSAPOLLFD waiting{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    return WSAPoll(&waiting, 1, 0) == 0;
}

bool isConnectedTo(SocketHandle socket, const void *address, std::size_t length)
{
    sockaddr_storage peer{};
    int size = sizeof peer;
    if (getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr *>(&peer), &size) != 0)
        return false;
    return static_cast<std::size_t>(size) == length && std::memcmp(&peer, address, length) == 0;
}

void closeSocket(SocketHandle socket) noexcept
{
    if (socket != kNoSocket)
        closesocket(static_cast<SOCKET>(socket));
}

} // namespace platform
