/*
 * Moves whole messages over a stream socket. Each is a 16-byte header (kind, four zero bytes,
 * payload length) followed by the payload, and a descriptor can ride with the header's first byte.
 * Send blocks until all of it is out. There are two ways to receive: Receiver::Pull takes what is
 * there and resumes on its next call, while ReceiveBlocking waits for the whole message. Both read
 * through ReceiveSome, which picks up the descriptor, and both check kind and length before they
 * size the payload.
 */
#include "Socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Quivara::Cli::Files::Wire {
namespace {

// Least significant byte first, whatever the machine's own order. Kind 102 with 300 bytes gives 66
// 00 00 00, four zeros, then 2C 01 and six zeros.
void PutHeader(unsigned char* h, Kind kind, std::uint64_t length) {
    const auto k = static_cast<std::uint32_t>(kind);
    for (int i = 0; i < 4; ++i) h[i] = std::uint8_t(k >> (8 * i));
    for (int i = 4; i < 8; ++i) h[i] = 0;
    for (int i = 0; i < 8; ++i) h[8 + i] = std::uint8_t(length >> (8 * i));
}

// The two ranges mirror the requests and replies of Kind. A value added to the enum must be let in
// here too, or both receivers refuse it.
bool KnownKind(std::uint32_t k) { return (k >= 1 && k <= 5) || (k >= 101 && k <= 104); }

// One recvmsg, keeping a descriptor that came with the bytes. Returns what recvmsg does.
ssize_t ReceiveSome(int socket, void* data, std::size_t size, int& fd, int flags) {
    iovec io{data, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // Close-on-exec is set as the descriptor arrives, so a program started by another thread at
    // that moment cannot inherit it.
    const ssize_t n = recvmsg(socket, &msg, flags | MSG_CMSG_CLOEXEC);
    // Zero is the other end closing and a negative value an error; errno is left as it is for the
    // caller's EINTR and EAGAIN tests.
    if (n <= 0) return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len counts the control header as well, so CMSG_LEN(0) comes off before dividing:
        // one int passed gives a count of 1.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int passed;
            std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
            if (fd < 0) {
                fd = passed;
            } else {
                close(passed);  // one per message: any other is not ours to keep
            }
        }
    }
    return n;
}

}  // namespace

bool Send(int socket, Kind kind, const std::vector<std::uint8_t>& payload, int fd) {
    unsigned char header[16];
    PutHeader(header, kind, payload.size());
    iovec io{header, sizeof header};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    std::size_t sent = 0;
    while (sent < sizeof header) {
        // The descriptor goes with the first successful sendmsg and must not go twice, so a short
        // first send is finished with plain send: after 5 of 16 bytes, the next starts at header +
        // 5 with 11 left. MSG_NOSIGNAL turns a closed peer into an error return instead of
        // SIGPIPE.
        const ssize_t n = sent == 0 ? sendmsg(socket, &msg, MSG_NOSIGNAL)
                                    : send(socket, header + sent, sizeof header - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    // An empty payload, such as Close has, skips this loop: the header is the whole message.
    for (std::size_t at = 0; at < payload.size();) {
        const ssize_t n = send(socket, payload.data() + at, payload.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += std::size_t(n);
    }
    return true;
}

Receiver::~Receiver() {
    // A descriptor that came with a message nobody took is still owned here.
    if (message_.Fd >= 0) close(message_.Fd);
}

bool Receiver::Pull(int socket, bool& ended) {
    ended = false;
    for (;;) {
        if (headerGot_ < sizeof header_) {
            const ssize_t n = ReceiveSome(socket, header_ + headerGot_, sizeof header_ - headerGot_, message_.Fd,
                                          MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            if (n <= 0) {
                ended = true;
                return false;
            }
            headerGot_ += std::size_t(n);
            if (headerGot_ < sizeof header_) continue;
            std::uint32_t kind = 0;
            for (int i = 3; i >= 0; --i) kind = kind << 8 | header_[i];
            length_ = 0;
            for (int i = 7; i >= 0; --i) length_ = length_ << 8 | header_[8 + i];
            // Checked before the resize below, so that a garbled length cannot ask for more than
            // MaxPayload.
            if (!KnownKind(kind) || length_ > MaxPayload) throw Malformed("a worker sent a message of no known kind");
            message_.Type = static_cast<Kind>(kind);
            message_.Payload.resize(std::size_t(length_));
            payloadGot_ = 0;
        }
        // Tested before receiving: with an empty payload the call would ask for zero bytes, and
        // its result of 0 would look like the other end closing.
        if (payloadGot_ == length_) return true;
        const ssize_t n = ReceiveSome(socket, message_.Payload.data() + payloadGot_,
                                      std::size_t(length_) - payloadGot_, message_.Fd, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (n <= 0) {
            ended = true;
            return false;
        }
        payloadGot_ += std::size_t(n);
    }
}

Message Receiver::Take() {
    Message m = std::move(message_);
    // Moving a Message copies its Fd, so the old one is replaced to put Fd back to -1; otherwise
    // the destructor would close a descriptor the caller now owns. The counters go back to zero
    // for the next header.
    message_ = Message{};
    headerGot_ = 0;
    payloadGot_ = 0;
    length_ = 0;
    return m;
}

bool ReceiveBlocking(int socket, Message& message) {
    unsigned char header[16];
    int fd = -1;
    const auto fill = [&](unsigned char* data, std::size_t size) {
        for (std::size_t got = 0; got < size;) {
            const ssize_t n = ReceiveSome(socket, data + got, size - got, fd, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += std::size_t(n);
        }
        return true;
    };
    if (!fill(header, sizeof header)) return false;
    std::uint32_t kind = 0;
    for (int i = 3; i >= 0; --i) kind = kind << 8 | header[i];
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = length << 8 | header[8 + i];
    if (!KnownKind(kind) || length > MaxPayload) return false;
    message.Type = static_cast<Kind>(kind);
    message.Payload.resize(std::size_t(length));
    // The result is kept rather than returned at once, so that a descriptor is closed below even
    // when the payload was cut short.
    const bool whole = fill(message.Payload.data(), message.Payload.size());
    if (fd >= 0) close(fd);  // the tool passes none
    message.Fd = -1;
    return whole;
}

}  // namespace Quivara::Cli::Files::Wire
