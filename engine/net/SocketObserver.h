#pragma once
#include <cstdint>
#include <string>

class Socket;

// The owner of a socket: told of every datagram, on the thread that called Socket::receive.
class SocketObserver
{
public:
    // data is valid only during the call and data[length] is 0.
    virtual void datagramReceived(Socket* socket, const uint8_t* data, uint32_t length,
                                  const std::string& senderAddress, int senderPort) = 0;
    // A connection event; UDP sockets never raise one.
    virtual void socketEvent() = 0;

protected:
    ~SocketObserver() = default;
};
