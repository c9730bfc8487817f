/*
 * Creates one process-wide spdlog logger named "core" on the first GetInstance call; it writes
 * uncoloured "[name] [level] message" lines to stderr at info level and above.
 */
#include "utils/logger.h"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace utils {

Logger::Logger() {
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::never);
    core_logger_ = std::make_shared<spdlog::logger>("core", std::move(sink));
    core_logger_->set_pattern("[%n] [%l] %v");
    core_logger_->set_level(spdlog::level::info);
}

Logger& Logger::GetInstance() {
    static Logger instance;
    return instance;
}

}  // namespace utils
