/*
 * Copies the text into an owned string for one error-level log record.
 */
#include "maranthex/src/runtime/log_err.hpp"

namespace maranthex::runtime::log_err {

void log_error_text(std::string_view text) {
  qz_core::utils::log::emit(qz_core::utils::log::Level::Error, kTarget, std::string(text));
}

}  // namespace maranthex::runtime::log_err
