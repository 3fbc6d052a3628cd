// A descriptor with one owner, which closes it at the end of its scope.
#ifndef TEMPSERIAL_CHECK_OWNED_DESCRIPTOR_H
#define TEMPSERIAL_CHECK_OWNED_DESCRIPTOR_H

#include <unistd.h>
#include <utility>

// Ownership passes only by move, which leaves the source at -1 so that its destructor closes
// nothing; get() lends the number, which the caller must not close.
class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int fd) : fd_(fd) {}
    OwnedDescriptor(OwnedDescriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedDescriptor &operator=(OwnedDescriptor &&other) noexcept
    {
        // Without this test a self-move would close the descriptor and be left with -1.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    OwnedDescriptor(const OwnedDescriptor &) = delete;
    OwnedDescriptor &operator=(const OwnedDescriptor &) = delete;
    ~OwnedDescriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    void reset()
    {
        // 0 is a valid descriptor, so only negative numbers count as empty.
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

#endif
