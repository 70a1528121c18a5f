/*
 * Closes the owned descriptor whenever it is replaced or destroyed.
 */
#include "util/fd.hpp"

#include <unistd.h>

namespace util {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

FileDescriptor::~FileDescriptor() {
    reset();
}

void FileDescriptor::reset(int fd) {
    // Resetting to the held value leaves it open.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

}  // namespace util
