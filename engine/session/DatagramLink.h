#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/PLCriticalSection.h"
#include "engine/core/StreamSource.h"
#include "engine/crypto/AesContext.h"
#include "engine/net/DatagramHeader.h"
#include "engine/net/Socket.h"
#include "engine/session/Reassembler.h"

// The session's datagrams on the wire: cuts messages into fragments behind their headers,
// numbers and encrypts them for the server, decrypts what the server sends and reassembles
// the messages. Any thread may send; decryption and reassembly run on the network thread.
class DatagramLink
{
public:
    // The cipher from the session's 32-byte key and 16-byte IV (bytes 12 to 15 taken as zero).
    void setupCipher(const uint8_t* key, const uint8_t* iv);

    // The connected server socket: while there is none, nothing is sent and no sequence
    // number is spent. Cleared when the session ends.
    void setSendSocket(std::shared_ptr<Socket> socket);
    Socket* getSendSocket() const { return sendSocketView.load(); }

    // Sends one message: fragments of at most 1386 bytes, each behind its header,
    // encrypted when asked, queued on the socket (or sent at once on the calling thread when
    // asked, see Socket::sendAtOnce). The caller's data is left as it was.
    void sendData(Socket* socket, const std::string& address, int port, const uint8_t* data, uint32_t length,
                  uint32_t streamId, const char* name, uint16_t flagWord, uint8_t typeCode, bool encrypt,
                  bool atOnce = false);
    // One encrypted message to the session server through the send socket, sent at once
    // on the calling thread (an encoder's): never from the audio thread.
    void sendToServer(const uint8_t* data, uint32_t length, uint32_t streamId, const char* name, uint8_t typeCode);
    int32_t getStreamElapsedMs(uint32_t streamId);
    // When the last data datagram was queued for sending.
    uint32_t getLastSendTick() const { return lastSendTick.load(); }
    void setLastSendTick(uint32_t tick) { lastSendTick.store(tick); }

    // Decrypts a server datagram's header bytes 4 to 43 and its payload in place.
    void decrypt(uint8_t* header, uint8_t* payload, uint32_t length);
    // Network thread: takes one decrypted fragment of the source from the address; the
    // messages it lets go wait in takeMessage.
    void reassemble(StreamSource source, const DatagramHeader& header, const uint8_t* headerBytes,
                    const uint8_t* payload, uint32_t length, const std::string& address, int port);
    // Network thread: judges the held messages that have waited long enough (see
    // Reassembler::releaseDue); their outcome waits in takeMessage.
    void releaseHeld(uint32_t minWaitMs = 0);
    // Microseconds until a held message is due to be judged; -1 when none waits.
    int64_t usUntilHeldDue() const;
    // The session's audio block, which bounds how long reassembly holds an audio message.
    void setAudioBlock(int samplesPerBuffer, int sampleRate);
    // Network thread: the next message that reassembly let go, and its source.
    bool takeMessage(ReassembledMessage& message, StreamSource& source);

    // Unfinished messages dropped so far, on both sources.
    uint64_t getDroppedMessageCount() const
    {
        return serverReassembler.getDroppedCount() + lanReassembler.getDroppedCount();
    }

private:
    // Takes the numbers of a message of fragments datagrams from the series and the elapsedMs
    // of its stream; false while no server socket is connected (then nothing is sent).
    bool number(bool encrypted, uint32_t streamId, uint32_t fragments, uint32_t& first, int32_t& elapsedMs);

    // Guards the cipher, ivCopy, sequence, streamStartTicks and the send socket.
    PLCriticalSection lock;
    AesContext cipher{};
    uint8_t ivCopy[16] = {};
    // The series of the encrypted datagrams, which is also their counter: never repeated.
    uint32_t sequence = 0;
    std::map<uint32_t, uint32_t> streamStartTicks;
    // The clear datagrams (the LAN's) count in a series of their own: a member who gets this
    // client's streams through the server never sees them, and would take the numbers they
    // spent for losses. Their own lock keeps the audio thread, which sends them, clear of
    // the video and the decryption that hold the other.
    PLCriticalSection clearLock;
    uint32_t clearSequence = 0;
    std::map<uint32_t, uint32_t> clearStreamStartTicks;
    // Shared so that a send in progress keeps the socket alive while the session ends.
    std::shared_ptr<Socket> sendSocket;
    std::atomic<Socket*> sendSocketView{nullptr};
    std::atomic<uint32_t> lastSendTick{0};
    // What the datagrams of both sockets tell of their senders: a LAN peer that numbers its
    // LAN and server datagrams in one series fills the gaps of one with the other, while
    // this program's LAN series, counted apart, is told apart from its server series.
    SenderLog senders;
    // Kept apart: hosts on the LAN must not disturb the session's messages.
    Reassembler serverReassembler{senders};
    Reassembler lanReassembler{senders};
};
