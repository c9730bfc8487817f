#include "file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "printable.h"

namespace renderer::detail {

namespace {

class Descriptor {
public:
    explicit Descriptor(int descriptor) : m_Descriptor(descriptor) {}
    ~Descriptor() { ::close(m_Descriptor); }

    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;

    int get() const { return m_Descriptor; }

private:
    int m_Descriptor;
};

std::string SizeText(size_t bytes) {
    return bytes % (size_t{1} << 20) == 0 ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

std::string ReadRegularFile(char const* path, size_t max_bytes, std::string const& failure) {
    auto fail = [&](std::string const& reason) {
        return std::runtime_error(failure + " \"" + Printable(path) + "\": " + reason);
    };
    // Non-blocking, so that opening a FIFO returns at once; the type is then
    // checked on the open descriptor, the one that is read.
    int opened = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) throw fail(std::strerror(errno));
    Descriptor file(opened);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) throw fail(std::strerror(errno));
    if (!S_ISREG(status.st_mode)) throw fail("not a regular file");
    auto too_large = [&] { return fail("larger than " + SizeText(max_bytes)); };
    if (static_cast<unsigned long long>(status.st_size) > max_bytes) throw too_large();

    // The size is only a hint: the file may change while it is read.
    std::string content;
    content.reserve(static_cast<size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t read = ::read(file.get(), buffer, sizeof buffer);
        if (read == 0) break;
        if (read < 0) {
            if (errno == EINTR) continue;
            throw fail(std::strerror(errno));
        }
        if (static_cast<size_t>(read) > max_bytes - content.size()) throw too_large();
        content.append(buffer, static_cast<size_t>(read));
    }
    return content;
}

}  // namespace renderer::detail
