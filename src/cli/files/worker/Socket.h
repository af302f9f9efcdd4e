// Messages between the tool and a read worker over their socket: a kind, a length and the
// payload, with at most one descriptor passed beside them (SCM_RIGHTS: the shared memory
// that holds an image's pixels).
#pragma once

#include "Wire.h"

#include <cstdint>
#include <vector>

namespace Quivara::Cli::Files::Wire {

struct Message {
    Kind Type = Kind::Failure;
    std::vector<std::uint8_t> Payload;
    int Fd = -1;  // owned by whoever received it
};

// The most a message may hold: a file's metadata is a few megabytes at most.
inline constexpr std::uint64_t MaxPayload = std::uint64_t{1} << 30;

// All of the message, with `fd` (when not -1) beside its first byte; blocks while the
// other end catches up. False when the other end has gone.
bool Send(int socket, Kind kind, const std::vector<std::uint8_t>& payload, int fd = -1);

// A message received a piece at a time, as the socket has it, so that the tool's side can
// wait for it among other things (the worker's standard error, a stop).
class Receiver {
public:
    ~Receiver();
    // Reads what the socket holds now, without waiting. True once a message is complete
    // (then Take() it); false for more to come. Throws Malformed for a header no worker
    // sends; `ended` is set when the other end has gone.
    bool Pull(int socket, bool& ended);
    Message Take();

private:
    unsigned char header_[16];
    std::size_t headerGot_ = 0;
    Message message_;
    std::uint64_t length_ = 0;
    std::size_t payloadGot_ = 0;
};

// The worker's side: the next whole message, waiting for it. False when the tool has gone.
bool ReceiveBlocking(int socket, Message& message);

}  // namespace Quivara::Cli::Files::Wire
