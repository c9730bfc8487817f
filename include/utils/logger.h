#pragma once

#include <memory>

#include <spdlog/spdlog.h>

namespace utils {

// Process-wide logger of the utility library. The core logger writes to the
// standard error stream, at info level and above by default.
class Logger {
public:
    static Logger& GetInstance();

    std::shared_ptr<spdlog::logger> core_logger() const { return core_logger_; }

    Logger(Logger const&) = delete;
    Logger& operator=(Logger const&) = delete;

private:
    Logger();

    std::shared_ptr<spdlog::logger> core_logger_;
};

}  // namespace utils
